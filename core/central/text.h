// core/central/text.h: small text operations on the Markdown agent files the
// catalogue reads and edits (sections, titles, first lines, similarity), the
// line diff that shows every change, and a few helpers other subsystems
// share. Lines are cut at "\n", a "\r" before it dropped, and a final line
// break opens no further line. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// The lines of `text` (views into it).
std::vector<std::string_view> lines(std::string_view text);

// `document` with "- item" under its "## section" heading (after the
// section's last non-blank line), or with the heading and the item appended;
// unchanged, byte for byte, when the section already holds the item.
std::string add_to_section(std::string_view document, std::string_view section, std::string_view item);
// The first "# " heading of the body (after any frontmatter), trimmed.
std::optional<std::string> title(std::string_view document);
// The first line of prose of the body, as a preview of at most `max`
// characters; headings, blank lines and HTML comments are skipped.
std::string first_line(std::string_view document, std::size_t max);
// The normalized lines of a text (markers, white space and case removed)
// longer than 7 characters.
std::set<std::string> line_set(std::string_view text);
// How much two texts share: common normalized lines over all of them; 1 when
// both have none.
float similarity(std::string_view a, std::string_view b);
// The nearest of the path and its ancestors named "*.app", else the path.
std::filesystem::path app_bundle(const std::filesystem::path& path);

// Every character that is not an ASCII letter or digit as one "-".
std::string dash_non_alnum(std::string_view text);
// `text` without its first `n` characters; "" when it has `n` or fewer.
std::string_view skip_chars(std::string_view text, std::size_t n);
// A decimal floating-point number as a standard reader takes it: a sign,
// digits with an optional point and exponent, or inf, infinity and nan in
// any case. Written by hand: strtod also takes hexadecimal and leading spaces.
bool is_decimal_number(std::string_view s);

// A unified line diff and its counts.
struct TextDiff {
  std::string text;  // the hunks; "" when the texts have the same lines
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
};
// The hunks (3 lines of context, changes 6 or fewer lines apart joined)
// that turn `before` into `after`; after `max_lines` hunk lines a line "…"
// ends the text. Past 1500 differences the middle is all removed, then all
// added. Never fails.
TextDiff unified_diff(std::string_view before, std::string_view after, std::size_t max_lines);

}  // namespace text
