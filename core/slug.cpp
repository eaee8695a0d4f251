/*
 * Turns free text into a short ASCII key in a single pass over its UTF-8 bytes. Each code point is
 * reduced to its base letter, lowered and then either kept or turned into a separator, so "Café
 * Olé!" becomes "cafe-ole". If ICU cannot supply its normalizer, accents are not folded and such
 * letters become separators.
 */
#include "core/slug.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace text {
namespace {

// The base letter of a character whose canonical decomposition is that letter
// followed only by combining marks (é, Ç, ñ), else the character itself.
UChar32 base_letter(const icu::Normalizer2& nfd, UChar32 c) {
  icu::UnicodeString parts;
  if (!nfd.getDecomposition(c, parts) || parts.length() == 0) return c;
  UChar32 base = parts.char32At(0);
  for (int32_t i = parts.moveIndex32(0, 1); i < parts.length(); i = parts.moveIndex32(i, 1)) {
    // One part that is not a non-spacing mark keeps the whole character, so a Hangul syllable is
    // not cut to its first letter.
    if (u_charType(parts.char32At(i)) != U_NON_SPACING_MARK) return c;
  }
  return base;
}

bool is_ascii_alnum(UChar32 c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string slug(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  std::string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length && out.size() < kSlugMax) {
    UChar32 c;
    // Advances `i` itself and leaves `c` negative on malformed bytes.
    U8_NEXT(bytes, i, length, c);
    if (c >= 0) c = u_tolower(U_SUCCESS(status) ? base_letter(*nfd, c) : c);
    if (c >= 0 && is_ascii_alnum(c)) {
      out += static_cast<char>(c);
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "agent" : out;
}

}  // namespace text
