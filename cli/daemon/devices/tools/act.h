// cli/daemon/devices/tools/act.h: one read device tool call carried out on
// the agent's own device: open, run, snapshot, tap, fill, swipe, press,
// screenshot, logs and set. Runs on the calling thread; the outcome is the
// reply's text (or image), or the failure's sentence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/daemon/devices/tools/observe.h"
#include "cli/daemon/runtime/state.h"
#include "core/device/gesture/keys.h"
#include "core/device/tools/call.h"

namespace device {

struct DeviceToolResult {
  enum class Kind { Text, Error, Image } kind = Kind::Text;
  std::string text;
  std::string jpeg;  // Image
};

DeviceToolResult dispatch_device_tool(const vorod::StateHandle& daemon, const proto::SessionId& agent,
                                      const tools::DeviceToolAction& action);

// The device for the tools that read or touch the screen: an iPhone needs
// the AXe helper.
Result<OnDevice> device_for_input(const vorod::StateHandle& daemon, const proto::SessionId& agent);

// The device input operations the tools share with the live view.
Status type_text(const OnDevice& on, const std::string& text);
Status press_chord(const OnDevice& on, const ::gesture::KeyCombo& chord);
Status press_button(const OnDevice& on, tools::Button button);

// A capture of the screen, cropped to `crop` (points) when given, saved in
// the dated captures folder.
struct Shot {
  std::filesystem::path path;
  std::string jpeg;
  std::uint32_t width = 0, height = 0;
};
Result<Shot> screenshot(const OnDevice& on, const std::optional<tree::Rect>& crop);

}  // namespace device
