#include "core/central/unicode.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "core/utf8.h"

namespace central::uc {

bool is_alpha(char32_t c) {
  if (c < 0x80) return ascii_alpha(static_cast<char>(c));
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return ascii_digit(static_cast<char>(c));
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_alnum(char32_t c) { return is_alpha(c) || is_numeric(c); }

bool is_upper(char32_t c) {
  if (c < 0x80) return ascii_upper(static_cast<char>(c));
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool is_lower(char32_t c) {
  if (c < 0x80) return ascii_lower(static_cast<char>(c));
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

bool is_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(ascii_upper(static_cast<char>(c)) ? c + 32 : c);
    return;
  }
  // The full mapping can give more than one character (U+0130 gives two).
  icu::UnicodeString s(static_cast<UChar32>(c));
  s.toLower(icu::Locale::getRoot());
  for (int32_t i = 0; i < s.length();) {
    const UChar32 l = s.char32At(i);
    utf8::append(out, static_cast<char32_t>(l));
    i += U16_LENGTH(l);
  }
}

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) { append_lower(out, d.value); });
  return out;
}

std::size_t space_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const unsigned char b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) return is_space(b) ? 1 : 0;
  // Every non-ASCII white-space character starts with 0xC2, 0xE1, 0xE2 or 0xE3.
  if (b != 0xC2 && b != 0xE1 && b != 0xE2 && b != 0xE3) return 0;
  const utf8::Decoded d = utf8::decode(text.substr(at));
  return d.valid && is_space(d.value) ? d.size : 0;
}

std::string_view trim(std::string_view text) {
  // A text that begins and ends with a visible ASCII byte has nothing to
  // trim: most texts do, and a scan trims one for every line it reads.
  const auto visible = [](char c) { return c > ' ' && c < 0x7F; };
  if (!text.empty() && visible(text.front()) && visible(text.back())) return text;
  std::size_t start = 0;
  while (std::size_t n = space_at(text, start)) start += n;
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last character.
    std::size_t at = end - 1;
    while (at > start && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    const std::size_t n = space_at(text, at);
    if (n == 0 || at + n != end) break;
    end = at;
  }
  return text.substr(start, end - start);
}

std::size_t chars(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (ascii_upper(c)) c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace central::uc
