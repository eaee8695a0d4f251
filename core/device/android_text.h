// core/device/android_text.h: the pure parts of driving an Android emulator
// through adb: how texts reach the device shell, how points become pixels,
// and how adb's and the window manager's answers read. Every error text is
// fixed English.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace android {

// One word for the device shell: in single quotes, each "'" as '\''.
std::string quote(std::string_view text);
// A coordinate in points at `scale`, in pixels: rounded half away from
// zero, NaN as 0, saturated to the 64-bit range, in decimal.
std::string pixels(float points, float scale);
// The shortest decimal that reads back as the same float ("1.3", "1").
std::string float_text(float v);
// The shortest decimal that reads back as the same double ("-122.084", "1").
std::string double_text(double v);

// The pieces `input text` types one after another: none when a character is
// outside printable ASCII; each space as "%s", and a new piece at an "s"
// after a "%", so that the text's own "%s" is never read as a space. An
// empty text is one empty piece.
std::optional<std::vector<std::string>> input_chunks(std::string_view text);

// Key names (KEYCODE_HOME) and permission names (android.permission.CAMERA)
// reach the device shell unquoted, so only these characters pass.
bool valid_key_name(std::string_view key);
bool valid_permission_name(std::string_view permission);

// The serials of `adb devices` that name emulators ("emulator-…", 9
// characters or more).
std::vector<std::string> emulator_serials(std::string_view devices_output);

// `wm size`: the first "…: WxH" line (the physical size comes first).
std::optional<std::pair<float, float>> wm_size(std::string_view output);
// `wm density`: the first "…: N" line; 420 when none reads.
float wm_density(std::string_view output);

// A "sys.boot_completed" answer counts as booted when it is "1" once trimmed.
bool boot_completed(std::string_view output);

// The console ports an emulator may take: 5554, 5556, …, 5584.
std::vector<std::uint16_t> console_port_candidates();

// Points from pixels at `scale`: rounded half away from zero, within 0..65535.
std::uint16_t points_of(float pixels, float scale);

}  // namespace android
