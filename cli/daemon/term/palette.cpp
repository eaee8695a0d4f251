/*
 * Parses the colour texts programs send, picks the colour to report for an index, and formats the
 * replies to colour and size requests. An index means the same throughout: 0 to 255 is the
 * palette, 256 the foreground, 257 the background and 258 the cursor. answer_colour chooses the
 * value and colour_reply writes it out for the request that asked.
 */
#include "cli/daemon/term/palette.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>

#include "cli/daemon/term/events.h"
#include "cli/daemon/term/terminal.h"

namespace term {
namespace {

constexpr Rgb kBuiltin16[16] = {
    {0x3a, 0x38, 0x43}, {0xff, 0x7a, 0x86}, {0x7f, 0xe0, 0xa7}, {0xf5, 0xcf, 0x72},
    {0x7d, 0xa9, 0xff}, {0xc8, 0x9d, 0xff}, {0x72, 0xd6, 0xe6}, {0xd8, 0xd6, 0xde},
    {0x6e, 0x6b, 0x79}, {0xff, 0x9c, 0xa5}, {0xa4, 0xef, 0xc5}, {0xfa, 0xdf, 0x9c},
    {0xa6, 0xc5, 0xff}, {0xdc, 0xbd, 0xff}, {0x9d, 0xe8, 0xf2}, {0xff, 0xff, 0xff},
};

// A hex component of 1-4 digits scaled to 0-255.
std::optional<int> component(std::string_view digits) {
  // The length limit also bounds the arithmetic: with four digits v * 255 still fits in 32 bits.
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  unsigned v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  const unsigned max = (1u << (4 * digits.size())) - 1;
  // Scales by the largest value of that many digits, rounded to nearest: "8" gives (8 * 255 + 7) /
  // 15 = 136, and "f" gives 255.
  return static_cast<int>((v * 255 + max / 2) / max);
}

std::optional<Rgb> from_parts(std::string_view r, std::string_view g, std::string_view b) {
  auto cr = component(r), cg = component(g), cb = component(b);
  if (!cr || !cg || !cb) return std::nullopt;
  return Rgb{static_cast<std::uint8_t>(*cr), static_cast<std::uint8_t>(*cg), static_cast<std::uint8_t>(*cb)};
}

}  // namespace

std::optional<Rgb> parse_colour_spec(std::string_view spec) {
  if (spec.starts_with("rgb:")) {
    spec.remove_prefix(4);
    const std::size_t a = spec.find('/');
    if (a == std::string_view::npos) return std::nullopt;
    const std::size_t b = spec.find('/', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    // Further slashes end up in the last part, which then fails as a hex number.
    return from_parts(spec.substr(0, a), spec.substr(a + 1, b - a - 1), spec.substr(b + 1));
  }
  if (spec.starts_with('#')) {
    spec.remove_prefix(1);
    if (spec.empty() || spec.size() % 3 != 0 || spec.size() > 12) return std::nullopt;
    // "#" forms give the high bits of each component: "#f00" is f0/00/00.
    const std::size_t n = spec.size() / 3;
    // Keeps at most the two leading digits of each component: "#123456789" has n = 3 and gives 12,
    // 45 and 78.
    auto high = [spec, n](std::size_t i) {
      std::string d(spec.substr(i * n, std::min<std::size_t>(n, 2)));
      if (d.size() == 1) d += '0';
      return d;
    };
    return from_parts(high(0), high(1), high(2));
  }
  return std::nullopt;
}

// 16 to 231 form a 6x6x6 cube: 208 gives n = 192, levels 5, 2, 0, and so 255, 135, 0. 232 to 255
// are greys from 8 to 238 in steps of 10. An index outside 0 to 255 is clamped to the nearest end.
Rgb builtin_colour(int index) {
  if (index < 16) return kBuiltin16[index < 0 ? 0 : index];
  if (index < 232) {
    const int n = index - 16;
    auto level = [](int k) { return static_cast<std::uint8_t>(k == 0 ? 0 : 55 + 40 * k); };
    return {level(n / 36), level(n / 6 % 6), level(n % 6)};
  }
  const auto grey = static_cast<std::uint8_t>(8 + 10 * (std::min(index, 255) - 232));
  return {grey, grey, grey};
}

// A colour set by the program wins over the theme, and the theme over the built-in table. The
// theme may list fewer than 16 colours; the missing ones come from the table.
Rgb answer_colour(const Terminal& terminal, const Theme& theme, int index) {
  if (auto own = terminal.colour_override(index)) return *own;
  if (index == 256) return theme.foreground;
  if (index == 257) return theme.background;
  if (index == 258) return theme.cursor;
  if (index >= 0 && index < 16 && static_cast<std::size_t>(index) < theme.colours.size())
    return theme.colours[static_cast<std::size_t>(index)];
  if (index >= 0 && index < 256) return builtin_colour(index);
  return theme.foreground;
}

std::string colour_reply(const Event& request, Rgb c) {
  char body[64];
  const int i = request.index;
  const std::string prefix = i >= 256 ? std::to_string(10 + i - 256) : "4;" + std::to_string(i);
  // Each byte is written twice to make 16 bits, 7a becoming 7a7a, which parse_colour_spec reads
  // back as exactly 7a. The reply ends with the same terminator as the request.
  std::snprintf(body, sizeof body, ";rgb:%02x%02x/%02x%02x/%02x%02x", c.r, c.r, c.g, c.g, c.b, c.b);
  return "\x1b]" + prefix + body + (request.terminator == Terminator::Bel ? "\x07" : "\x1b\\");
}

std::string size_reply(const Event& request, int columns, int rows, int cell_width, int cell_height) {
  // For size requests the event's index holds the SizeQuery value. Height or rows come before
  // width or columns in all three replies, and an unknown value gives an empty string.
  switch (static_cast<SizeQuery>(request.index)) {
    case SizeQuery::TextAreaPixels:
      return "\x1b[4;" + std::to_string(rows * cell_height) + ";" + std::to_string(columns * cell_width) + "t";
    case SizeQuery::CellPixels:
      return "\x1b[6;" + std::to_string(cell_height) + ";" + std::to_string(cell_width) + "t";
    case SizeQuery::TextAreaCells:
      return "\x1b[8;" + std::to_string(rows) + ";" + std::to_string(columns) + "t";
  }
  return {};
}

}  // namespace term
