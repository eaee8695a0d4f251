// core/line_error.h: a file error that says where in the file it is. The
// readers of the automation rules and of pipeline files answer one
// translated sentence per bad file; this adds "(line n, column c)" to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

// A place in a text: both counted from 1, the column in characters (Unicode
// scalar values) from the start of its line.
struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  friend bool operator==(const Position&, const Position&) = default;
};

// The place of byte `offset` in `text` (clamped to its length): line 1 plus
// the newline bytes before it, column 1 plus the characters before it on
// its line.
Position position_at(std::string_view text, std::size_t offset);

}  // namespace text

namespace automation {

// `message` (already translated) without its trailing full stops, followed
// by the translated " (line n, column c)" when `at` is known.
std::string error_with_line(std::string_view message, std::optional<text::Position> at);

}  // namespace automation
