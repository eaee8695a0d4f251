/*
 * Turns values into text for the device shell and reads the answers that come back, without
 * running a command itself. On the way out, coordinates are scaled and clamped, typed text is cut
 * into pieces, and names are checked against a small character set. On the way in, answers are
 * taken line by line, and lines that don't fit are skipped rather than reported. The functions
 * share no state and can be called in any order.
 */
#include "core/device/android_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/device/lines.h"
#include "core/machines/remote_text.h"

namespace android {
namespace {

// The whole trimmed text must be a number: "420" passes and "420dpi" does not. The copy is needed
// because strtof reads up to a closing zero, which a view need not have.
std::optional<float> number(std::string_view s) {
  s = device::trim_ascii(s);
  if (s.empty()) return std::nullopt;
  const std::string copy(s);
  char* end = nullptr;
  const float v = std::strtof(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return v;
}

template <class T>
std::string shortest(T v) {
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back the same, whatever the
  // locale. It writes no closing zero, so the end comes from the returned pointer.
  auto done = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, done.ptr);
}

}  // namespace

std::string quote(std::string_view text) { return machines::shell_quote(text); }

std::string pixels(float points, float scale) {
  const float product = points * scale;
  // NaN and out-of-range values are handled before the cast, because converting them to an integer
  // is undefined. At scale 3, 10.5 points give 31.5 and so "32".
  if (std::isnan(product)) return "0";
  const double rounded = std::round(static_cast<double>(product));
  // The literal is 2^63 as a double, one above the largest 64-bit value, hence `>=`; infinity ends
  // here too.
  if (rounded >= 9.2233720368547758e18) return std::to_string(std::numeric_limits<std::int64_t>::max());
  if (rounded <= -9.2233720368547758e18) return std::to_string(std::numeric_limits<std::int64_t>::min());
  return std::to_string(static_cast<std::int64_t>(rounded));
}

std::string float_text(float v) { return shortest(v); }
std::string double_text(double v) { return shortest(v); }

std::optional<std::vector<std::string>> input_chunks(std::string_view text) {
  std::vector<std::string> pieces(1);
  char previous = 0;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126) return std::nullopt;
    // `previous` is the character of the source, not of the output, so a space followed by "s"
    // doesn't split. The text "a%s b" becomes "a%" and "s%sb".
    if (c == 's' && previous == '%') pieces.emplace_back();
    if (c == ' ') {
      pieces.back() += "%s";
    } else {
      pieces.back() += c;
    }
    previous = c;
  }
  return pieces;
}

// Checks the characters only, not whether such a key exists. Lower case is refused, unlike in
// permission names.
bool valid_key_name(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

bool valid_permission_name(std::string_view permission) {
  if (permission.empty()) return false;
  for (char c : permission) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_')) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> emulator_serials(std::string_view devices_output) {
  std::vector<std::string> out;
  for (std::string_view line : device::lines_of(devices_output)) {
    line = device::trim_ascii(line);
    // Only the first word counts, so an emulator listed as offline is returned as well. A line
    // without a blank is taken whole.
    const std::size_t end = line.find_first_of(" \t");
    std::string_view word = line.substr(0, end);
    if (word.size() >= 9 && word.substr(0, 9) == "emulator-") out.emplace_back(word);
  }
  return out;
}

// "Physical size: 1080x2400" gives 1080 and 2400. A line where either side fails to read is
// skipped and the next one is tried.
std::optional<std::pair<float, float>> wm_size(std::string_view output) {
  for (std::string_view line : device::lines_of(output)) {
    const std::size_t at = line.find(": ");
    if (at == std::string_view::npos) continue;
    std::string_view rest = device::trim_ascii(line.substr(at + 2));
    const std::size_t x = rest.find('x');
    if (x == std::string_view::npos) continue;
    std::optional<float> w = number(rest.substr(0, x));
    std::optional<float> h = number(rest.substr(x + 1));
    if (w && h) return std::pair<float, float>{*w, *h};
  }
  return std::nullopt;
}

float wm_density(std::string_view output) {
  for (std::string_view line : device::lines_of(output)) {
    const std::size_t at = line.find(": ");
    if (at == std::string_view::npos) continue;
    if (std::optional<float> d = number(line.substr(at + 2))) return *d;
  }
  return 420.0F;
}

bool boot_completed(std::string_view output) { return device::trim_ascii(output) == "1"; }

std::vector<std::uint16_t> console_port_candidates() {
  std::vector<std::uint16_t> out;
  // Steps of two, because an emulator uses the even port for its console and the odd one above it
  // for adb.
  for (int i = 0; i < 16; ++i) out.push_back(static_cast<std::uint16_t>(5554 + 2 * i));
  return out;
}

std::uint16_t points_of(float pixels, float scale) {
  const double v = std::round(static_cast<double>(pixels) / static_cast<double>(scale));
  // Written as a negation so that NaN ends here along with zero and negative values; the cast
  // below is then within range.
  if (!(v > 0)) return 0;
  if (v > 65535) return 65535;
  return static_cast<std::uint16_t>(v);
}

}  // namespace android
