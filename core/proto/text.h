// core/proto/text.h: the small text functions that every view of sessions
// and messages shares (command line, daemon, menu-bar app), so their results
// match to the character. All take UTF-8 and never fail. Lengths and
// positions are in characters (Unicode scalar values, utf8::count) unless a
// comment says bytes; white space is Unicode White_Space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace proto {

// `text` unchanged when it has at most `max` characters, else its first
// max-1 characters and "…" (exactly `max` characters; "…" alone for 0 and 1).
std::string truncate(std::string_view text, std::size_t max);
// `text` unchanged when it has at most `max` characters, else its first and
// last characters around "…", `max` characters in all (more of the start
// when they do not split evenly): a long path keeps its root and its name.
std::string truncate_middle(std::string_view text, std::size_t max);

// `text` whole when it has at most `limit` characters. Else its first
// `limit` characters, cut at their last line feed and followed by "\n…"
// when that line feed lies more than limit/2 bytes in, else followed by "…".
// The halving compares a byte offset with a character count on purpose: a
// text of multi-byte letters keeps its last line break sooner. The one
// cutting rule for the long texts that prompts and records are built from
// (agent answers, requests, board posts).
std::string clip_text(std::string_view text, std::size_t limit);

// The first line that is not blank, trimmed of white space and cut to `max`;
// "" when every line is blank. Lines end at "\n", a "\r" before it included.
std::string first_line(std::string_view text, std::size_t max);

// A one-line plain-text preview of a markdown-ish message: list, quote and
// heading markers, numbering, bold and code marks removed, runs of white
// space made one space; the first line with a letter or digit left, cut to `max`.
std::string preview(std::string_view text, std::size_t max);

// Whether `text` holds a letter or a digit of any script.
bool has_alphanumeric(std::string_view text);

// "1 byte", "999 bytes", "2 KB", "3 MB", "1.2 GB" (decimal units; the GB
// figure takes "," as decimal mark when the current language is not English).
std::string format_bytes(std::uint64_t n);

// Folds one character for searches that ignore case and accents: accented
// Latin-1 letters to their base letter, letters to lower case, any other
// character that is not alphanumeric to a space.
char32_t fold_char(char32_t c);

// A folded text and, for each of its characters, the position of the
// character of the source that produced it.
struct Folded {
  std::u32string text;
  std::vector<std::size_t> from;
};

// Folds every character; runs of spaces become one and none leads.
Folded fold_str(std::string_view text);

// Where `needle` first occurs in `haystack` ignoring case, accents and
// punctuation: the start and end (exclusive) in characters of `haystack`.
// None when the folded needle is empty or absent.
std::optional<std::pair<std::size_t, std::size_t>> find_folded(std::string_view haystack, std::string_view needle);

// The runs of `text` between Unicode white space, in order.
std::vector<std::string_view> split_on_space(std::string_view text);

// True for Unicode White_Space.
bool is_space(char32_t c);
// `text` without leading and trailing white space.
std::string_view trim(std::string_view text);

// `text` safe inside an HTML element or a double-quoted attribute: &, <, >
// and " as their character references.
std::string escape_html(std::string_view text);

// `text` as it may be typed into an agent's terminal: line feeds and tabs
// stay, ESC, DEL and every other C0 or C1 control go, so nothing in it can
// steer the terminal.
std::string typeable(std::string_view text);

}  // namespace proto
