/*
 * Lower-cases UTF-8 text by decoding it into ICU's UTF-16 string, mapping it there and encoding it
 * back.
 */
#include "cli/case_map.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace case_map {

std::string lower(std::string_view text) {
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

}  // namespace case_map
