// The generated checks of the records that proto_features2_devices_test.cpp lists, compiled here once.
#include "core/proto/browser.h"
#include "core/proto/debug_action.h"
#include "core/proto/debugger.h"
#include "core/proto/device.h"
#include "core/proto/point.h"
#include "core/proto/window.h"
#include "core/tests/proto_subject.h"

// Instantiates the shared record checks for the device, window, debugger, pointing and browser
// types, one macro line for each type. The test file names the same types through
// proto_checks::subject<T>() when it fills its ProtoCodec suites, so a record needs both a line
// here and an entry there. Keeping the instantiations in a source of their own means the test file
// can be edited and rebuilt without compiling the generated checks again. The order of the lines
// carries no meaning.
VORO_SUBJECT(device::DeviceApp);
VORO_SUBJECT(device::BuildEnd);
VORO_SUBJECT(device::BuildState);
VORO_SUBJECT(device::DeviceTouch);
VORO_SUBJECT(device::HandoffAsk);
VORO_SUBJECT(device::DeviceState);
VORO_SUBJECT(device::SideButton);
VORO_SUBJECT(device::Cutout);
VORO_SUBJECT(device::DeviceModel);
VORO_SUBJECT(device::IosReadiness);
VORO_SUBJECT(device::AndroidReadiness);
VORO_SUBJECT(device::Helper);
VORO_SUBJECT(device::BenchInfo);
VORO_SUBJECT(device::DeviceAction);
VORO_SUBJECT(proto::LiveNote);
VORO_SUBJECT(window::WindowInfo);
VORO_SUBJECT(window::WindowAccess);
VORO_SUBJECT(window::WindowAsk);
VORO_SUBJECT(window::Pickable);
VORO_SUBJECT(window::WindowAction);
VORO_SUBJECT(window::WindowReply);
VORO_SUBJECT(window::WindowState);
VORO_SUBJECT(debug::DebugStop);
VORO_SUBJECT(debug::DebugFrame);
VORO_SUBJECT(debug::DebugVar);
VORO_SUBJECT(debug::DebugState);
VORO_SUBJECT(debug::DebugAction);
VORO_SUBJECT(point::Area);
VORO_SUBJECT(point::Chip);
VORO_SUBJECT(point::Route);
VORO_SUBJECT(proto::LoginView);
VORO_SUBJECT(proto::FlowView);
VORO_SUBJECT(proto::ProjectBrowser);
VORO_SUBJECT(proto::BrowserChange);
VORO_SUBJECT(proto::Visit);
VORO_SUBJECT(proto::AgentDomains);
