// cli/daemon/devices/ios.h: the iOS simulator primitives, through Xcode's
// `xcrun simctl` and the AXe helper. Each call starts one tool through the
// toolchain runner and waits for it at most for its limit; nothing is kept
// between calls and no lock is taken, so callers must not hold the device
// table's lock. Every error text is fixed English.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/devices/toolchain.h"

namespace ios {

// The text every AXe operation answers while the helper is missing.
extern const char* const kAxeMissing;

// xcrun (on the toolchain's PATH, else the Mac's fixed one) as a toolchain command.
runner::Command xcrun(const devices::Toolchain& toolchain);
// xcrun with "simctl", ready for more arguments.
runner::Command simctl(const devices::Toolchain& toolchain, std::vector<std::string> args = {});
// The AXe helper at `axe` as a toolchain command.
runner::Command axe_command(const devices::Toolchain& toolchain, const std::filesystem::path& axe,
                            std::vector<std::string> args = {});

// Runs `command` without input: the runner's errors unchanged, a code other
// than 0 as the failure text, else the output.
Result<devices::ToolOutput> simctl_run(runner::Command command, std::chrono::seconds limit);
// Runs AXe with `args`, then "--udid" UDID, limit 30 s: kAxeMissing without
// a helper (nothing started); "AXe failed: …" on a code other than 0.
Result<devices::ToolOutput> axe_run(const devices::Toolchain& toolchain, std::vector<std::string> args,
                                    const std::string& udid, const std::optional<std::string>& input = std::nullopt);

// A point coordinate or size as command lines take it: one decimal, shortest form.
std::string point_text(float v);

Status boot_simulator(const devices::Toolchain& t, const std::string& udid);
Status shutdown_simulator(const devices::Toolchain& t, const std::string& udid);
Status delete_simulator(const devices::Toolchain& t, const std::string& udid);
Result<std::string> create_simulator(const devices::Toolchain& t, const std::string& name,
                                     const std::string& device_type, const std::string& runtime);
Result<std::string> clone_simulator(const devices::Toolchain& t, const std::string& udid, const std::string& name);
Result<readiness::SimList> list_simulators(const devices::Toolchain& t);
Status install_app(const devices::Toolchain& t, const std::string& udid, const std::filesystem::path& app);
Status uninstall_app(const devices::Toolchain& t, const std::string& udid, const std::string& bundle);
Result<std::int32_t> launch_app(const devices::Toolchain& t, const std::string& udid, const std::string& bundle,
                                const std::filesystem::path& out_file, const std::filesystem::path& err_file,
                                const std::vector<std::string>& args);
void terminate_app(const devices::Toolchain& t, const std::string& udid, const std::string& bundle);
Result<std::string> app_container(const devices::Toolchain& t, const std::string& udid, const std::string& bundle);
Result<std::string> app_log(const devices::Toolchain& t, const std::string& udid, const std::string& process,
                            std::uint32_t seconds);
Status screenshot(const devices::Toolchain& t, const std::string& udid, const std::filesystem::path& path);
Status set_content_size(const devices::Toolchain& t, const std::string& udid, const std::string& size);
Status set_appearance(const devices::Toolchain& t, const std::string& udid, bool dark);
void override_status_bar(const devices::Toolchain& t, const std::string& udid, bool dark);
Status set_location(const devices::Toolchain& t, const std::string& udid, double latitude, double longitude);
void clear_location(const devices::Toolchain& t, const std::string& udid);
Status set_privacy(const devices::Toolchain& t, const std::string& udid, const std::string& action,
                   const std::string& service, const std::string& bundle);
Status set_pasteboard(const devices::Toolchain& t, const std::string& udid, const std::string& text);
Status open_url(const devices::Toolchain& t, const std::string& udid, const std::string& url);
Status push_notification(const devices::Toolchain& t, const std::string& udid, const std::string& bundle,
                         const std::filesystem::path& payload);

Status tap(const devices::Toolchain& t, const std::string& udid, float x, float y);
Status touch(const devices::Toolchain& t, const std::string& udid, float x, float y, bool down);
Status swipe(const devices::Toolchain& t, const std::string& udid, std::uint32_t ms, float sx, float sy, float ex,
             float ey);
Status gesture(const devices::Toolchain& t, const std::string& udid, const std::string& preset, float width,
               float height);
Status key(const devices::Toolchain& t, const std::string& udid, std::uint8_t code);
Status press_key(const devices::Toolchain& t, const std::string& udid, const std::vector<std::uint8_t>& modifiers,
                 std::uint8_t code);
Status press_button(const devices::Toolchain& t, const std::string& udid, const std::string& name);
Status type_string(const devices::Toolchain& t, const std::string& udid, const std::string& text);
// The accessibility tree as AXe prints it (JSON), at a point or whole.
Result<nlohmann::json> ui_tree(const devices::Toolchain& t, const std::string& udid,
                               std::optional<std::pair<float, float>> point);

// A reader thread's body for the AXe helper's standard error: reads the pipe
// to its end, closes it, then logs its first non-blank line as "bench: AXe: …",
// only after 30 s without any helper failure in the whole daemon.
void axe_stderr_note(int fd);
// Notes a failure at `now_ms` in `last_failure`; true when the one before it
// was at least 30 s earlier, so that this one is written.
bool note_failure(std::atomic<std::uint64_t>& last_failure, std::uint64_t now_ms);

// The first line of 32 or more hex digits and "-" in simctl's output.
Result<std::string> parse_udid(std::string_view out);
// The process id after the last ": " of the first line that has one.
Result<std::int32_t> parse_launch_pid(std::string_view out);

}  // namespace ios
