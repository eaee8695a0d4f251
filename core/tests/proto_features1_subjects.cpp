// The generated checks of the records that proto_features1_test.cpp lists, compiled here once.
#include "core/proto/handoff.h"
#include "core/proto/secrets.h"
#include "core/tests/proto_subject.h"

VORO_SUBJECT(handoff::Package);
VORO_SUBJECT(vault::ProjectSecrets);
VORO_SUBJECT(proto::Tally);
VORO_SUBJECT(proto::Tallies);
