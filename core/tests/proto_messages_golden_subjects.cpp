// The generated checks of the records that proto_messages_golden_test.cpp lists, compiled here once.
#include "core/proto/awake_change.h"
#include "core/proto/browser_call.h"
#include "core/proto/client_msg.h"
#include "core/proto/live_target.h"
#include "core/proto/requests.h"
#include "core/proto/router.h"
#include "core/proto/server_msg.h"
#include "core/tests/proto_subject.h"

// Applies one macro to the ten record types whose generated checks the golden test runs. The test
// asks proto_checks::subject for the same types, so a record added to either list belongs in both.
VORO_SUBJECT(proto::BrowserCall);
VORO_SUBJECT(proto::LiveTarget);
VORO_SUBJECT(proto::WaitFor);
VORO_SUBJECT(proto::FillField);
VORO_SUBJECT(proto::AwakeChange);
VORO_SUBJECT(proto::AwakeEnd);
VORO_SUBJECT(proto::ColorTheme);
VORO_SUBJECT(memory::Edit);
VORO_SUBJECT(proto::Welcome);
VORO_SUBJECT(router::Pick);
