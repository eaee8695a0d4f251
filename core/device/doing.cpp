/*
 * Maps a device tool's name to a fixed English label, then has i18n translate that label for the
 * progress line.
 */
#include "core/device/doing.h"

#include "core/i18n.h"

namespace device::tools {

std::string doing(std::string_view name) {
  constexpr std::string_view kPrefix = "voro_device_";
  // The size test keeps the bare prefix whole, so "voro_device_" alone gets the default label
  // instead of an empty tool name.
  const std::string_view tool = name.size() > kPrefix.size() && name.starts_with(kPrefix) ? name.substr(kPrefix.size()) : name;
  std::string_view label = "Tapping the device";
  if (tool == "run") {
    label = "Building the app";
  } else if (tool == "set") {
    label = "Adjusting the device";
  } else if (tool == "logs") {
    label = "Reading the app log";
  } else if (tool == "open") {
    label = "Opening the app on the device";
  } else if (tool == "handoff") {
    label = "Waiting for you on the device";
  } else if (tool == "snapshot" || tool == "screenshot") {
    label = "Reading the device screen";
  }
  return i18n::translate(label);
}

}  // namespace device::tools
