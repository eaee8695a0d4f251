// The generated checks of the records that proto_session_test.cpp lists, compiled here once.
#include "core/proto/handshake.h"
#include "core/proto/session.h"
#include "core/tests/proto_subject.h"

VORO_SUBJECT(proto::SessionInfo);
VORO_SUBJECT(proto::CreateRequest);
VORO_SUBJECT(proto::AgentSpec);
VORO_SUBJECT(proto::WorktreeRequest);
VORO_SUBJECT(proto::Worktree);
VORO_SUBJECT(proto::GitInfo);
VORO_SUBJECT(proto::Usage);
VORO_SUBJECT(proto::SubagentRun);
VORO_SUBJECT(proto::Provenance);
VORO_SUBJECT(proto::ProvenanceKind);
VORO_SUBJECT(proto::Group);
VORO_SUBJECT(proto::PlanStep);
VORO_SUBJECT(permission::Request);
VORO_SUBJECT(intel::Spin);
VORO_SUBJECT(proto::Hello);
