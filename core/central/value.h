// core/central/value.h: looking up a field of a parsed frontmatter by a
// dotted path ("metadata.type"), as the validator, the planner and the
// catalogue read skills, subagents and memories. Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/central/frontmatter.h"

namespace central {

// The value at the dotted `key`, whatever its kind (null included); nullptr
// when a part is absent, or a part before the last is not a mapping. Each
// part matches only a key written as text, not one written as a number or a
// boolean.
const frontmatter::Value* value_at(const frontmatter::Mapping& mapping, std::string_view key);
// The value at `key` as text: a text as written, a real number as written,
// an integer in decimal, a boolean as "true" or "false"; none for an absent
// key, null, a list or a mapping.
std::optional<std::string> value_text(const frontmatter::Mapping& mapping, std::string_view key);

}  // namespace central
