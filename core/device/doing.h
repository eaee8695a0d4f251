// core/device/doing.h: the progress label of a device tool call, as the live
// lines show it ("Reading the device screen"). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace device::tools {

// The translated label of a device tool, named with or without its
// "voro_device_" prefix; "Tapping the device" for names it does not know.
std::string doing(std::string_view name);

}  // namespace device::tools
