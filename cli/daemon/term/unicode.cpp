// Character widths from ICU, cached in a 2-bit table over the first two
// planes, where nearly all text lives.
#include "cli/daemon/term/unicode.h"

#include <unicode/uchar.h>

#include <array>
#include <cstdint>

namespace term {
namespace {

// Table codes: 0 one column, 1 zero columns, 2 two columns, 3 never printed.
constexpr char32_t kTableEnd = 0x20000;

// The first matching test decides, so the order counts. The result is -1, 0, 1 or 2, the same
// values char_width gives out.
int icu_width(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return -1;
  if (cp >= 0xD800 && cp <= 0xDFFF) return -1;
  // Has to come before the category test: ICU files U+00AD under format characters, which would
  // make it 0 columns.
  if (cp == 0xAD) return 1;  // the soft hyphen is shown
  const int8_t type = u_charType(c);
  if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR) return 0;
  if (cp >= 0x1160 && cp <= 0x11FF) return 0;  // Hangul vowels and finals join the leading consonant
  const int ea = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  if (ea == U_EA_WIDE || ea == U_EA_FULLWIDTH) return 2;
  // Catches picture emoji that the East Asian property does not call wide, such as the regional
  // indicators that flags are built from.
  if (u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION)) return 2;
  return 1;
}

// Four code points share a byte, the lowest in the low bits, so the table takes 32768 bytes.
struct WidthTable {
  std::array<std::uint8_t, kTableEnd / 4> bits{};
  WidthTable() {
    for (char32_t cp = 0; cp < kTableEnd; ++cp) {
      const int w = icu_width(cp);
      const std::uint8_t code = w == 1 ? 0 : w == 0 ? 1 : w == 2 ? 2 : 3;
      // OR is enough because the bytes start at zero and each code point is visited once. U+0301
      // has width 0, so code 1 goes to byte 0xC0, shifted left by 2.
      bits[cp >> 2] = static_cast<std::uint8_t>(bits[cp >> 2] | code << ((cp & 3) * 2));
    }
  }
};

// The first call builds the table with a pass over 131072 code points; later calls reuse it. C++
// makes this initialization happen once even when threads race.
const WidthTable& width_table() {
  static const WidthTable table;
  return table;
}

}  // namespace

int char_width(char32_t cp) {
  // Printable ASCII is answered without touching the table or causing it to be built.
  if (cp >= 0x20 && cp < 0x7F) return 1;
  if (cp < kTableEnd) {
    // Undoes the code choice in the WidthTable constructor; the two must change together.
    static constexpr int kWidths[4] = {1, 0, 2, -1};
    return kWidths[(width_table().bits[cp >> 2] >> ((cp & 3) * 2)) & 3];
  }
  if (cp < 0x40000) return 2;                    // CJK extension planes
  if (cp >= 0xE0000 && cp <= 0xE0FFF) return 0;  // tags and variation selectors
  if (cp > 0x10FFFF) return -1;
  return 1;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The limits are those of append_utf8 and must stay equal to them.
int utf8_length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

char32_t next_utf8(std::string_view text, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int need;
  char32_t cp;
  // Range allowed for the next continuation byte. Some lead bytes narrow it, for the first
  // continuation byte only.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F;
    // A lower byte would be an overlong form of a value under 0x800; the F0 case below does the
    // same for 0x10000.
    if (b0 == 0xE0) lo = 0xA0;
    // Higher bytes would spell surrogates, D800 to DFFF. With F4 the cap keeps values at or under
    // 10FFFF.
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return kReplacement;
  }
  std::size_t p = pos + 1;
  for (int i = 0; i < need; ++i, ++p) {
    if (p >= text.size()) {
      ++pos;
      return kReplacement;
    }
    const auto b = static_cast<unsigned char>(text[p]);
    if (b < lo || b > hi) {
      // Moves past the lead byte only, so the byte that broke the sequence is read again: E2 41
      // gives U+FFFD and then "A".
      ++pos;
      return kReplacement;
    }
    lo = 0x80, hi = 0xBF;
    cp = cp << 6 | (b & 0x3F);
  }
  pos = p;
  return cp;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Ends because next_utf8 moves at least one byte each time. The output can outgrow the
  // reservation, as one bad byte becomes three.
  for (std::size_t pos = 0; pos < bytes.size();) append_utf8(out, next_utf8(bytes, pos));
  return out;
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

void trim_end_white_space(std::string& text, std::size_t from) {
  while (text.size() > from) {
    // Looks for the lead byte of the last character, so that U+3000, three bytes long, is tested
    // and removed whole.
    std::size_t start = text.size() - 1;
    while (start > from && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    if (!is_white_space(next_utf8(text, pos))) return;
    text.resize(start);
  }
}

bool is_letter_or_digit(char32_t cp) { return u_isalnum(static_cast<UChar32>(cp)); }

}  // namespace term
