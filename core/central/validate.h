// core/central/validate.h: the checks of an agent file's text before it is
// written and while it is listed: syntax errors in plain words, settings keys
// and hook events a CLI does not know (with a "Did you mean"), broken hook
// groups, permission rules and MCP servers, frontmatter a CLI would refuse,
// merge-conflict markers and text past a CLI's size limit. Each finding is a
// Diagnostic with a 0-based line and column and a translated sentence.
//
// The checks never fail and never change the text: a file that does not parse
// is one finding. Pure functions of their arguments and the current language,
// callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/central.h"

namespace validate {

// What the checks need to know about a file besides its text; borrowed for
// the duration of one call.
struct CheckTarget {
  std::optional<std::string_view> folder;  // the name of the folder holding the file (skills)
  std::string_view file_name;              // the file's own name, "settings.json"
  const central::Budget* budget = nullptr;
  central::Kind kind = central::Kind::ConfigFile;
  central::Tool tool = central::Tool::Claude;
  central::Format format;
};

// A place in a text, counted from 0.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t col = 0;
  bool operator==(const Position&) const = default;
};

// Every finding about `text`: those of its format, then merge-conflict
// markers, then the size budget.
std::vector<central::Diagnostic> check_file(std::string_view text, const CheckTarget& target);

// The JSON checks: syntax, the root's shape, Claude Code settings keys, hook
// events and groups, permission rules and MCP servers. Columns in bytes.
std::vector<central::Diagnostic> check_json(std::string_view text, const CheckTarget& target);
// The TOML checks: syntax, MCP servers that cannot start, Codex subagents'
// required fields. Columns in characters.
std::vector<central::Diagnostic> check_toml(std::string_view text, const CheckTarget& target);
// The Markdown checks: the frontmatter, and the fields of skills, subagents
// and Claude Code memories.
std::vector<central::Diagnostic> check_markdown(std::string_view text, const CheckTarget& target);

// JSON with comments and trailing commas as plain JSON of the same length and
// the same line breaks (blanked with spaces); `text` itself when the result
// would not be valid UTF-8.
std::string strip_jsonc(std::string_view text);
// The known name that `word` was probably meant to be: one within two edits
// of it ignoring case, the nearest as written, the earlier on a tie; none
// when `word` is itself a known name or nothing is near.
std::optional<std::string_view> closest(std::string_view word, std::span<const std::string_view> known);
// The Levenshtein distance between the characters of `a` and `b`.
std::size_t edit_distance(std::string_view a, std::string_view b);
// Where `key` is first written between double quotes (as a key or as a
// value): its line and the byte column of the opening quote; 0, 0 when
// nowhere.
Position key_position(std::string_view text, std::string_view key);
// The line and character column of a byte offset (clamped to the text and
// moved back to the start of its character).
Position offset_position(std::string_view text, std::size_t offset);
// The file line of the first frontmatter line that starts with `key` and
// ":"; 0 when there is no frontmatter or no such line.
std::uint32_t frontmatter_key_line(std::string_view text, std::string_view key);

// A finding with its message already translated.
central::Diagnostic finding(Position at, central::Severity severity, std::string message);

}  // namespace validate
