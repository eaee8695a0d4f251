// desktop-helper/window.h: `voro-ai window status|list|tree|act|shot|stream`,
// the window command the daemon runs for every window operation. Each run
// writes one answer line (frames, for stream) and ends the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace window_command {

using Args = std::vector<std::string>;

[[noreturn]] void run(const Args& args);

// {"t":<kind>, then the payload's keys in ascending order}, no spaces.
std::string line(std::string_view kind, const nlohmann::json& payload);
void emit(std::string_view kind, const nlohmann::json& payload);
[[noreturn]] void fail(std::string_view code, std::string_view message);
[[noreturn]] void denied(std::string_view what);

// Standard integer text: an optional sign, digits, no overflow.
std::optional<std::int32_t> int32_text(std::string_view text);
std::optional<std::uint32_t> uint32_text(std::string_view text);
struct Target {
  std::int32_t pid = 0;
  std::uint32_t window = 0;
};
std::optional<Target> target(const Args& args);

// round(x × 10) / 10, halves away from zero.
double round1(double value);
// A JSON number as a double (a boolean as 1 or 0); anything else 0.
double number(const nlohmann::json* value);
// A text cut to 400 user-perceived characters and "…".
std::string clip(std::string_view text);

// The frame size of a stream: never enlarged, fitted into the box when both
// its sides are above 0, both sides even.
struct Size {
  int w = 0;
  int h = 0;
};
Size fit(double w, double h, double box_w, double box_h);
// --fps: 8 when missing or not an integer, bounded to 1..30.
int fps(const std::optional<std::string>& given);

// The event modifiers of "mods": cmd 0x100000, ctrl 0x40000, shift 0x20000,
// alt 0x80000; other names add nothing.
std::uint64_t flags(const nlohmann::json* mods);
constexpr std::uint64_t kCmd = 0x100000, kCtrl = 0x40000, kShift = 0x20000, kAlt = 0x80000;

}  // namespace window_command
