// core/central/frontmatter.h: the YAML block that opens many Markdown agent
// files (skills, subagents). Finding it, reading it into a mapping with keys
// in document order, and writing one key back while every other line, its
// comments and the body stay byte for byte. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace frontmatter {

// A YAML value. Plain scalars are typed by the YAML 1.2 core schema
// ("yes" is a text, "true" a boolean); quoted scalars are always texts.
struct Value {
  enum class Type { Null, Bool, Int, Real, Text, List, Map };
  struct Entry;

  Type type = Type::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;  // a Text; for every scalar, its text as written
  std::vector<Value> list;
  std::vector<Entry> map;

  // A text, a number or a boolean as text; none for null, lists and maps.
  std::optional<std::string> as_text() const;
};

struct Value::Entry {
  std::string key;
  Value value;
  bool text_key = true;  // false for a key written as a number, a boolean or null
};

using Mapping = std::vector<Value::Entry>;

// `line` and `col` count from 0 within the block.
struct FrontmatterError {
  std::string message;  // translated
  std::uint32_t line = 0;
  std::uint32_t col = 0;
};

struct Parsed {
  Mapping mapping;
  std::optional<FrontmatterError> error;
};

// The block (after the opening "---" line, up to the closing "---" or "..."
// line) and the body after it; none when the text has no complete block.
std::optional<std::pair<std::string_view, std::string_view>> split(std::string_view text);
// The top-level mapping of the block's first YAML document; an empty block
// is an empty mapping.
Parsed parse(std::string_view block);
// `document` with the key path ("metadata.modified") set to `value`: the key's
// lines replaced by one, or the missing parts inserted, or a new block put
// before the unchanged text. Never fails; does not validate the YAML.
std::string set(std::string_view document, std::string_view key_path, std::string_view value);
// `value` as a YAML scalar: plain, or double-quoted when a reader would not
// read it back as the same text.
std::string scalar(std::string_view value);
// The lines, each ending in "\n", that write the key path with the value.
std::string nested_entry(std::string_view key_path, std::string_view value);
// The lines joined with "\n", with a final "\n" when not empty.
std::string join_lines(const std::vector<std::string>& lines);

}  // namespace frontmatter
