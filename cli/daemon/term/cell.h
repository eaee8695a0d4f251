// cli/daemon/term/cell.h: the units of the screen model. A cell is 8 bytes:
// its code point with a few flag bits, and the id of its pen (the interned set
// of colours, styles and hyperlink it was written with). An all-zero cell is
// a default blank.
#pragma once

#include <cstdint>

namespace term {

// A colour: a tag in bits 24-31 and its value below. Default (all zero) means
// the terminal's default foreground or background, or "none" for underlines.
using Colour = std::uint32_t;

namespace colour {
inline constexpr std::uint32_t kNamed = 1u << 24;    // 0-15, set by SGR 30-37, 90-97 ...
inline constexpr std::uint32_t kIndexed = 2u << 24;  // 0-255, set by 38;5;n ...
inline constexpr std::uint32_t kRgb = 3u << 24;      // red << 16 | green << 8 | blue
inline constexpr Colour kDefault = 0;

constexpr Colour named(int n) { return kNamed | static_cast<std::uint32_t>(n & 15); }
constexpr Colour indexed(int n) { return kIndexed | static_cast<std::uint32_t>(n & 255); }
constexpr Colour rgb(int r, int g, int b) {
  return kRgb | static_cast<std::uint32_t>((r & 255) << 16 | (g & 255) << 8 | (b & 255));
}
constexpr std::uint32_t tag(Colour c) { return c & 0xFF000000u; }
constexpr std::uint32_t value(Colour c) { return c & 0x00FFFFFFu; }
}  // namespace colour

// A colour as the screen shows it.
struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// Style bits of a pen. The underline style sits in bits 6-8.
namespace attr {
inline constexpr std::uint16_t kBold = 1 << 0;
inline constexpr std::uint16_t kDim = 1 << 1;
inline constexpr std::uint16_t kItalic = 1 << 2;
inline constexpr std::uint16_t kInverse = 1 << 3;
inline constexpr std::uint16_t kHidden = 1 << 4;
inline constexpr std::uint16_t kStrike = 1 << 5;
inline constexpr int kUnderlineShift = 6;
inline constexpr std::uint16_t kUnderlineMask = 7 << kUnderlineShift;
}  // namespace attr

enum class Underline : std::uint8_t { None = 0, Single, Double, Curly, Dotted, Dashed };

// Everything a cell is drawn with besides its character. `link` is an id of
// the terminal's hyperlink table, 0 for none.
struct Pen {
  Colour fg = colour::kDefault;
  Colour bg = colour::kDefault;
  Colour ul = colour::kDefault;
  std::uint16_t attrs = 0;
  std::uint32_t link = 0;

  Underline underline() const { return static_cast<Underline>((attrs & attr::kUnderlineMask) >> attr::kUnderlineShift); }
  void set_underline(Underline u) {
    attrs = static_cast<std::uint16_t>((attrs & ~attr::kUnderlineMask) | (static_cast<int>(u) << attr::kUnderlineShift));
  }
  // Same colours and styles, whatever the hyperlink.
  bool same_look(const Pen& o) const { return fg == o.fg && bg == o.bg && ul == o.ul && attrs == o.attrs; }
  bool operator==(const Pen& o) const { return same_look(o) && link == o.link; }
  // A blank cell shows nothing: default colours, no style, no hyperlink.
  // The underline colour alone shows nothing either.
  bool blank() const { return fg == 0 && bg == 0 && attrs == 0 && link == 0; }
};

namespace cellbit {
inline constexpr std::uint32_t kCodePoint = 0x1FFFFF;
inline constexpr std::uint32_t kWide = 1u << 21;        // left half of a two-column character
inline constexpr std::uint32_t kSpacer = 1u << 22;      // right half of a two-column character
inline constexpr std::uint32_t kMarks = 1u << 23;       // zero-width characters follow (row's mark list)
// Padding (default pen) left on the last column of a row by a wide character
// that did not fit and went on to the next row.
inline constexpr std::uint32_t kLeadSpacer = 1u << 24;
}  // namespace cellbit

struct Cell {
  std::uint32_t cp_flags = 0;  // code point (0 = never written, shown as a space) and cellbit flags
  std::uint32_t pen = 0;       // pen id; 0 is the default pen

  char32_t cp() const { return cp_flags & cellbit::kCodePoint; }
  bool wide() const { return cp_flags & cellbit::kWide; }
  bool spacer() const { return cp_flags & cellbit::kSpacer; }
  bool lead_spacer() const { return cp_flags & cellbit::kLeadSpacer; }
  bool has_marks() const { return cp_flags & cellbit::kMarks; }
  // Spacers only pad: they hold no character of their own.
  bool padding() const { return cp_flags & (cellbit::kSpacer | cellbit::kLeadSpacer); }
  bool operator==(const Cell&) const = default;
};
static_assert(sizeof(Cell) == 8);

// Zero-width characters (combining marks, variation selectors) that follow the
// character of one cell, kept beside the row rather than in every cell.
inline constexpr int kMaxMarks = 6;
struct Mark {
  std::uint16_t col = 0;
  std::uint8_t count = 0;
  char32_t cps[kMaxMarks] = {};
};

}  // namespace term
