// The generated checks of the records that proto_features1_ask_test.cpp lists, compiled here once.
#include "core/proto/pilot.h"
#include "core/proto/questions.h"
#include "core/tests/proto_subject.h"

VORO_SUBJECT(ask::Choice);
VORO_SUBJECT(ask::Question);
VORO_SUBJECT(ask::Reply);
VORO_SUBJECT(ask::Outcome);
VORO_SUBJECT(pilot::ProjectPilot);
VORO_SUBJECT(pilot::Delivery);
VORO_SUBJECT(proto::PilotState);
