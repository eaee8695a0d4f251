// cli/daemon/term/unicode.h: the character facts the screen model needs:
// how many columns a code point takes, UTF-8 writing and reading, and white
// space. Widths come from ICU once, into a table, so the print path never
// asks ICU per character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace term {

// Columns a printable code point takes: 1, 2 (East Asian wide and full-width
// characters, emoji shown as pictures) or 0 (combining marks and other
// zero-width characters, which join the previous cell). -1 for code points
// that are never printed (C0 and C1 controls, DEL).
int char_width(char32_t cp);

// Appends the UTF-8 form of `cp` (a Unicode scalar value).
void append_utf8(std::string& out, char32_t cp);
// Bytes of the UTF-8 form of `cp`.
int utf8_length(char32_t cp);

// Decodes one code point at `pos` and advances it; invalid or cut sequences
// give U+FFFD and advance by one byte. Requires: pos < text.size().
char32_t next_utf8(std::string_view text, std::size_t& pos);

// `bytes` as valid UTF-8: each invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Unicode White_Space.
bool is_white_space(char32_t cp);
// Removes trailing White_Space characters from `text`, but none before `from`.
void trim_end_white_space(std::string& text, std::size_t from = 0);
// A letter or digit in the Unicode sense.
bool is_letter_or_digit(char32_t cp);

inline constexpr char32_t kReplacement = 0xFFFD;

}  // namespace term
