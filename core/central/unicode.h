// core/central/unicode.h: the Unicode character classes and case mapping the
// secret, text and frontmatter functions share, read from ICU. ASCII takes a
// short path everywhere, so the common text never reaches the tables.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace central::uc {

bool is_alpha(char32_t c);    // Alphabetic
bool is_numeric(char32_t c);  // any Numeric_Type
bool is_alnum(char32_t c);    // Alphabetic or Numeric
bool is_upper(char32_t c);    // Uppercase
bool is_lower(char32_t c);    // Lowercase
bool is_space(char32_t c);    // White_Space
// Appends the full lower-case mapping of `c` (up to three characters).
void append_lower(std::string& out, char32_t c);
// The full lower-case mapping of a whole text.
std::string lower(std::string_view text);
// The byte length of the white-space character at `at`, 0 when there is none.
std::size_t space_at(std::string_view text, std::size_t at);
// `text` without white space at either end.
std::string_view trim(std::string_view text);
// The number of characters (Unicode scalar values) of `text`.
std::size_t chars(std::string_view text);

constexpr bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool ascii_alpha(char c) { return ascii_lower(c) || ascii_upper(c); }
constexpr bool ascii_alnum(char c) { return ascii_alpha(c) || ascii_digit(c); }
// ASCII letters, ASCII digits, "-" and "_".
constexpr bool word_byte(char c) { return ascii_alnum(c) || c == '-' || c == '_'; }
// A word character at the start of the text or after one that is not.
inline bool word_start(std::string_view text, std::size_t at) {
  return word_byte(text[at]) && (at == 0 || !word_byte(text[at - 1]));
}
std::string ascii_lower(std::string_view text);

// Whether `p` stands at `at` of `text`. Compared in place: the scans ask this
// at nearly every word of a long text, where a call to memcmp for a few
// bytes costs more than the comparison.
inline bool bytes_at(std::string_view text, std::size_t at, std::string_view p) {
  if (at > text.size() || text.size() - at < p.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (text[at + i] != p[i]) return false;
  }
  return true;
}
// The first offset from `from` whose byte is one of `set`, or npos: what
// find_first_of gives, without its call to memchr for every byte.
inline std::size_t find_any(std::string_view text, std::string_view set, std::size_t from = 0) {
  for (std::size_t i = from; i < text.size(); ++i) {
    for (const char c : set) {
      if (text[i] == c) return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace central::uc
