// The generated checks of the records that proto_records3_views_test.cpp lists, compiled here once.
#include "core/proto/approvals.h"
#include "core/proto/awake.h"
#include "core/proto/cli_action.h"
#include "core/proto/debugger.h"
#include "core/proto/live.h"
#include "core/proto/live_input.h"
#include "core/proto/name_tables.h"
#include "core/proto/orchestrator.h"
#include "core/proto/services.h"
#include "core/tests/proto_subject.h"

// Expands one macro per record type in a single translation unit, so the checks behind
// proto_checks::subject are built here, apart from the tests that use them. Every type named here
// is also a parameter of one of the four ProtoCodec suites of the view tests. The order has no
// effect on the suites, which name their types themselves. Renaming a type therefore means
// changing both lists, while its encoding rules stay with the record.
VORO_SUBJECT(proto::LiveState);
VORO_SUBJECT(proto::LiveTab);
VORO_SUBJECT(proto::LiveDialog);
VORO_SUBJECT(proto::LivePointer);
VORO_SUBJECT(proto::Control);
VORO_SUBJECT(proto::Emulation);
VORO_SUBJECT(proto::Recording);
VORO_SUBJECT(proto::BrowserOutput);
VORO_SUBJECT(proto::LiveInput);
VORO_SUBJECT(proto::PortalInfo);
VORO_SUBJECT(proto::ServiceInfo);
VORO_SUBJECT(proto::ContainerInfo);
VORO_SUBJECT(proto::LogLine);
VORO_SUBJECT(proto::ServiceOutput);
VORO_SUBJECT(proto::ServiceRef);
VORO_SUBJECT(proto::ServiceCall);
VORO_SUBJECT(proto::ClientApproval);
VORO_SUBJECT(proto::ApprovalStep);
VORO_SUBJECT(proto::FleetJoinView);
VORO_SUBJECT(proto::JoinStep);
VORO_SUBJECT(proto::PhoneView);
VORO_SUBJECT(awake::AwakeState);
VORO_SUBJECT(awake::AwakeTemp);
VORO_SUBJECT(awake::Reason);
VORO_SUBJECT(awake::Released);
VORO_SUBJECT(awake::Power);
VORO_SUBJECT(awake::Lid);
VORO_SUBJECT(awake::SleepEpisode);
VORO_SUBJECT(awake::SleepCause);
VORO_SUBJECT(proto::OrchestratorState);
VORO_SUBJECT(proto::ChatMessage);
VORO_SUBJECT(proto::OrchestratorEvent);
