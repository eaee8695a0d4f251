/*
 * Holds the VORO_CODEC lines for the device records and also for those of window.h and the
 * DebugAction of debug_action.h, so a record added to device.h needs a line here as well as its
 * VORO_EXTERN_CODEC.
 */
#include "core/proto/device.h"

#include "core/proto/codec.h"
#include "core/proto/debug_action.h"
#include "core/proto/window.h"

VORO_CODEC(device::DeviceApp);
VORO_CODEC(device::BuildEnd);
VORO_CODEC(device::BuildState);
VORO_CODEC(device::DeviceTouch);
VORO_CODEC(device::HandoffAsk);
VORO_CODEC(device::DeviceState);
VORO_CODEC(device::SideButton);
VORO_CODEC(device::Cutout);
VORO_CODEC(device::DeviceModel);
VORO_CODEC(device::IosReadiness);
VORO_CODEC(device::AndroidReadiness);
VORO_CODEC(device::Helper);
VORO_CODEC(device::BenchInfo);
VORO_CODEC(device::DeviceAction);

VORO_CODEC(window::WindowInfo);
VORO_CODEC(window::WindowAccess);
VORO_CODEC(window::WindowAsk);
VORO_CODEC(window::Pickable);
VORO_CODEC(window::WindowAction);
VORO_CODEC(window::WindowReply);
VORO_CODEC(window::WindowState);

VORO_CODEC(debug::DebugAction);
