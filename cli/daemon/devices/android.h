// cli/daemon/devices/android.h: Android emulators through the SDK's `adb`
// and `emulator`: the one adb runner and the operations built on it, the
// console port choice, the emulator's start, boot wait, screen reading and
// stop, and whether a saved emulator is still the device's own. Operations
// hold no lock and block their caller for at most their limit; every error
// text is fixed English.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/devices/file.h"
#include "cli/daemon/devices/toolchain.h"

namespace android {

extern const char* const kNoSdk;  // "this Mac has no Android SDK"

// `adb -s SERIAL ARGS…` with the toolchain's environment, within `limit`:
// the runner's errors as they are, a failed exit as "adb failed: …".
Result<devices::ToolOutput> adb(const devices::Toolchain& t, const std::string& serial,
                                std::vector<std::string> args, std::chrono::seconds limit = std::chrono::seconds(30));

Status tap(const devices::Toolchain& t, const std::string& serial, float x, float y, float scale);
Status swipe(const devices::Toolchain& t, const std::string& serial, float x1, float y1, float x2, float y2,
             std::uint32_t ms, float scale);
Status type_text(const devices::Toolchain& t, const std::string& serial, const std::string& text);
Status key_event(const devices::Toolchain& t, const std::string& serial, const std::string& key);
// The screen as PNG bytes.
Result<std::string> screencap(const devices::Toolchain& t, const std::string& serial);
Status launch(const devices::Toolchain& t, const std::string& serial, const std::string& package);
// The app's process id; none when it does not run or adb fails.
std::optional<std::int32_t> pid_of(const devices::Toolchain& t, const std::string& serial, const std::string& package);
void force_stop(const devices::Toolchain& t, const std::string& serial, const std::string& package);
Status clear_data(const devices::Toolchain& t, const std::string& serial, const std::string& package);
Status install(const devices::Toolchain& t, const std::string& serial, const std::filesystem::path& apk);
Status open_url(const devices::Toolchain& t, const std::string& serial, const std::string& url);
Status set_permission(const devices::Toolchain& t, const std::string& serial, const std::string& package,
                      const std::string& permission, bool grant);
Status geo_fix(const devices::Toolchain& t, const std::string& serial, double latitude, double longitude);
// The app log (empty when adb fails).
std::string logcat(const devices::Toolchain& t, const std::string& serial, std::optional<std::int32_t> pid,
                   bool all_levels);
std::string crash_log(const devices::Toolchain& t, const std::string& serial);
Status set_font_scale(const devices::Toolchain& t, const std::string& serial, float scale);
Status set_dark_mode(const devices::Toolchain& t, const std::string& serial, bool dark);
Result<std::string> avd_name(const devices::Toolchain& t, const std::string& serial);

// A free console port, given the ports other agents' emulators hold.
Result<std::uint16_t> free_port(const devices::Toolchain& t, const std::vector<std::uint16_t>& in_use);
// Starts the emulator headless for `avd` on `port`, output appended to
// `log`, in its own session; recorded in the emulator process table.
Result<std::int32_t> start_emulator(const devices::Toolchain& t, const std::string& avd, std::uint16_t port,
                                    const std::filesystem::path& log);
// Waits (up to 120 s) until Android says it booted and runs `avd`.
Status boot_emulator(const devices::Toolchain& t, const std::string& serial, const std::string& avd,
                     std::int32_t pid);

struct ScreenSize {
  float width = 0;   // pixels
  float height = 0;
  float scale = 0;   // density / 160
};
Result<ScreenSize> screen_size(const devices::Toolchain& t, const std::string& serial);

// Ends an emulator the process table knows: SIGTERM to its group, then
// SIGKILL should it outlive `patience`. Any other id is left alone.
void stop_emulator(std::int32_t pid, std::chrono::milliseconds patience = std::chrono::seconds(5));

// Whether the saved device's emulator still runs as the process it names
// and answers with its AVD (adb silent three times counts as yes).
bool is_own_emulator(const devices::SavedDev& saved, const devices::Toolchain& t);

// A PNG picture as a JPEG, with its size.
struct Jpeg {
  std::string bytes;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};
Result<Jpeg> png_to_jpeg(const std::string& png, int quality = 85);

}  // namespace android
