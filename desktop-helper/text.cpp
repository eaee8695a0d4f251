#include "desktop-helper/text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

#include "core/utf8.h"

namespace helper_text {
namespace {

bool is_line_break(char32_t c) { return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool is_blank(char32_t c) {
  if (c == 0x09 || c == 0x20) return true;
  return c > 0x7F && u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

template <class Fn>
std::string_view trim_where(std::string_view text, Fn&& drop) {
  std::size_t start = 0;
  while (start < text.size()) {
    utf8::Decoded d = utf8::decode(text.substr(start));
    if (!d.valid || !drop(d.value)) break;
    start += d.size;
  }
  std::size_t end = start;
  // The end of the last scalar value that is kept.
  utf8::for_each(text.substr(start), [&](const utf8::Decoded& d, std::size_t at) {
    if (!d.valid || !drop(d.value)) end = start + at + d.size;
  });
  return text.substr(start, end - start);
}

// Plain ASCII is its own composition, and each of its characters but a CR
// before an LF stands alone; ICU (and its data) is needed only beyond that.
bool plain_ascii(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80 || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) return false;
  }
  return true;
}

}  // namespace

std::string_view trim(std::string_view text) {
  return trim_where(text, [](char32_t c) { return is_blank(c) || is_line_break(c); });
}

std::string_view trim_blanks(std::string_view text) { return trim_where(text, is_blank); }

std::string nfc(std::string_view text) {
  if (plain_ascii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  std::string clean = utf8::sanitize(text);
  if (U_FAILURE(status) || normalizer == nullptr) return clean;
  icu::UnicodeString composed = normalizer->normalize(icu::UnicodeString::fromUTF8(clean), status);
  if (U_FAILURE(status)) return clean;
  std::string out;
  composed.toUTF8String(out);
  return out;
}

std::size_t graphemes(std::string_view text) {
  if (plain_ascii(text)) return text.size();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) return utf8::count(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8::sanitize(text));
  it->setText(u);
  std::size_t n = 0;
  for (int32_t at = it->next(); at != icu::BreakIterator::DONE; at = it->next()) ++n;
  return n;
}

}  // namespace helper_text

namespace helper_text {

std::string first_graphemes(std::string_view text, std::size_t n) {
  if (plain_ascii(text)) return std::string(text.substr(0, std::min(n, text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8::sanitize(text));
  if (U_FAILURE(status) || !it) {
    std::string out;
    return u.tempSubString(0, int32_t(std::min<std::size_t>(n, std::size_t(u.length())))).toUTF8String(out);
  }
  it->setText(u);
  int32_t end = 0;
  for (std::size_t k = 0; k < n; ++k) {
    int32_t at = it->next();
    if (at == icu::BreakIterator::DONE) break;
    end = at;
  }
  std::string out;
  return u.tempSubString(0, end).toUTF8String(out);
}

}  // namespace helper_text
