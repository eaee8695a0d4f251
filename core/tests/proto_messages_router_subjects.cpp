// The generated checks of the records that proto_messages_router_test.cpp lists, compiled here once.
#include "core/proto/router.h"
#include "core/tests/proto_subject.h"

VORO_SUBJECT(router::Outcome);
VORO_SUBJECT(router::History);
