// core/device/tools/call.h: one voro_device_* call read into what it asks
// for, or the one English sentence that answers it instead. Reading looks at
// the arguments alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/proto/device.h"
#include "core/result.h"
#include "core/window/tree.h"

namespace device::tools {

using Json = nlohmann::ordered_json;

struct SnapshotWait {
  std::vector<std::string> text;
  std::optional<std::string> gone;
  std::uint32_t timeout_ms = 5000;
  friend bool operator==(const SnapshotWait&, const SnapshotWait&) = default;
};

enum class Direction : std::uint8_t { Up = 0, Down = 1, Left = 2, Right = 3, Back = 4 };
enum class Button : std::uint8_t { Home = 0, Lock = 1, Siri = 2, Back = 3, AppSwitch = 4 };
enum class Appearance : std::uint8_t { Light = 0, Dark = 1 };
enum class TextSize : std::uint8_t { Default = 0, Large = 1, Accessibility = 2 };
enum class Permit : std::uint8_t { Grant = 0, Deny = 1, Reset = 2 };

struct Open {
  std::optional<device::Platform> platform;
  std::optional<std::string> model, app, url;
  bool restart = false, fresh = false;
  friend bool operator==(const Open&, const Open&) = default;
};
struct Run {
  std::optional<device::Platform> platform;
  std::optional<std::string> scheme;
  std::string configuration = "Debug";
  bool clean = false;
  friend bool operator==(const Run&, const Run&) = default;
};
struct Snapshot {
  std::optional<SnapshotWait> wait;
  std::optional<std::string> find;
  std::optional<std::uint32_t> scope;
  bool all = false;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
struct Tap {
  tree::Target target;
  std::optional<float> long_s;  // hold time in seconds
  bool double_tap = false;
  friend bool operator==(const Tap&, const Tap&) = default;
};
struct Fill {
  std::vector<std::pair<tree::Target, std::string>> fields;
  bool clear = false, submit = false;
  friend bool operator==(const Fill&, const Fill&) = default;
};
struct Swipe {
  std::optional<Direction> direction;
  std::optional<tree::Point> from, to;
  std::optional<std::uint32_t> within;
  std::optional<std::string> until;
  friend bool operator==(const Swipe&, const Swipe&) = default;
};
struct Press {
  std::optional<std::string> keys;
  std::optional<Button> button;
  friend bool operator==(const Press&, const Press&) = default;
};
struct Screenshot {
  std::optional<std::uint32_t> target;
  friend bool operator==(const Screenshot&, const Screenshot&) = default;
};
struct Logs {
  bool all = false;
  std::optional<std::string> filter;
  bool since_action = false;
  friend bool operator==(const Logs&, const Logs&) = default;
};
struct Set {
  bool reset = false;
  std::optional<Appearance> appearance;
  std::optional<TextSize> text_size;
  std::optional<std::string> locale;
  std::optional<std::pair<double, double>> location;  // latitude, longitude
  std::vector<std::pair<std::string, Permit>> permissions;
  std::optional<Json> push;
  std::optional<std::string> clipboard;
  bool empty() const {
    return !reset && !appearance && !text_size && !locale && !location && permissions.empty() && !push && !clipboard;
  }
  friend bool operator==(const Set&, const Set&) = default;
};
struct Handoff {
  std::string reason;
  friend bool operator==(const Handoff&, const Handoff&) = default;
};

// One variant per tool, in the catalogue's order.
using DeviceToolAction = std::variant<Open, Run, Snapshot, Tap, Fill, Swipe, Press, Screenshot, Logs, Set, Handoff>;

// `tool` with or without "voro_device_"; the error is the whole answer.
Result<DeviceToolAction> parse_call(std::string_view tool, const Json& arguments);

// A non-blank text (trimmed), a boolean ("true"/"false") or a number (its
// JSON text); none otherwise.
std::optional<std::string> arg_text(const Json& arguments, std::string_view key);
// JSON true or the text exactly "true".
bool arg_flag(const Json& arguments, std::string_view key);
// A "@dN" element number; none when absent.
Result<std::optional<std::uint32_t>> arg_ref(const Json& arguments, std::string_view key);
// "ios", "ipad", "iphone" or "android", in any case; none when absent.
Result<std::optional<device::Platform>> arg_platform(const Json& arguments);

}  // namespace device::tools
