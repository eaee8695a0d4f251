// cli/daemon/devices/tools/observe.h: reading an agent's device screen and
// telling the agent what an action did. A reading is one dump of the
// accessibility tree; settling reads until two readings agree; waiting for a
// target reads until the element can be touched (scrolling its list into
// view when needed); the observation after an action lists what changed,
// whether the app left the front or closed, and new errors in its log. The
// app's log and crash reports are read here too. No lock is held while a
// device command runs or while sleeping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/devices/table.h"
#include "cli/daemon/devices/toolchain.h"
#include "core/device/crash/crash.h"
#include "core/device/tree/target.h"
#include "core/device/tree/tree.h"

namespace device {

// The agent's running device with the toolchain that reaches it.
struct OnDevice {
  devices::ActiveDevice d;
  devices::ToolchainHandle t;
  bool ios() const { return d.platform == Platform::Ios; }
};

// Four digits from a fresh random id, for one fenced block.
std::string fence_tag();

Result<tree::UiTree> read_tree(const OnDevice& on);
// A settled reading takes at least two readings, each after this pause.
inline constexpr int kSettlePauseMs = 100;
Result<tree::UiTree> settle(const OnDevice& on);

struct Found {
  tree::UiTree tree;
  tree::UiElement element;
  tree::Point point;
};
Result<Found> wait_for_target(const OnDevice& on, tree::RefMap& refs, const tree::Target& target);

// 'button "Sign in" @d4', or 'button @d4' without a label.
std::string describe_element(const tree::UiElement& element, tree::RefMap& refs);

// What the action that started at `since_ms` did, as lines.
Result<std::vector<std::string>> observe_after(const OnDevice& on, const tree::UiTree& before, tree::RefMap& refs,
                                               std::uint64_t since_ms);
// The header line and the fenced screen text.
std::string describe_screen(const OnDevice& on, const tree::UiTree& tree, const std::vector<std::string>& lines);
// The screen after an app was opened, read once the app had this long to
// draw and then settled; none when it cannot be read.
inline constexpr int kOpenedAppPauseMs = 500;
std::optional<std::string> screen_after_open(const OnDevice& on);

// The gestures on the device.
Status tap_at(const OnDevice& on, float x, float y);
Status hold_at(const OnDevice& on, std::uint32_t ms, float x, float y);
Status drag(const OnDevice& on, std::uint32_t ms, float x1, float y1, float x2, float y2);

// The opened app's log lines from `since_ms` on.
crash::LogLines read_app_log(const OnDevice& on, const devices::AppRecord& app, std::uint64_t since_ms, bool all);
// Error lines new since the last look, counted into the device record.
std::uint32_t new_log_errors(const OnDevice& on, std::uint64_t since_ms);
// The newest crash report of the app from `since_ms` on (iOS).
std::optional<crash::CrashReport> find_crash_report(const devices::Toolchain& t, const devices::AppRecord& app,
                                                    std::uint64_t since_ms);
// The logs tool's answer; never fails.
std::string logs_text(const OnDevice& on, bool all, const std::optional<std::string>& filter, bool since_action,
                      bool fenced);

}  // namespace device
