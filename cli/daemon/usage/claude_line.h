// cli/daemon/usage/claude_line.h: the members of one Claude Code transcript
// line that the usage rules read, found in one pass over the line's text
// without building a JSON tree, and the same members taken from a tree.
//
// The direct reader checks the whole line against the JSON grammar and reads
// only what it is sure of: a line it does not fully understand (a needed
// text with an escape, a "\u" escape in the prompt, a number it cannot read
// exactly, deep nesting, anything that does not parse) gives none, and the
// caller reads the line through the JSON library as before. Where both
// answer, they answer alike; a test holds them to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/chat/transcript_tail.h"

namespace usage {

struct ClaudeLine {
  std::optional<std::string_view> type;       // top-level "type" when a text
  std::optional<std::string_view> timestamp;  // top-level "timestamp" when a text
  std::optional<std::string_view> uuid;       // top-level "uuid" when a text
  std::optional<std::string_view> cwd;        // top-level "cwd" when a text
  bool message_object = false;                // "message" is an object
  std::optional<std::string_view> message_id;  // message.id when a text
  std::optional<std::string_view> model;       // message.model when a text
  std::optional<transcript::Counts> usage;     // transcript::usage_of(message)
  bool prompt = false;                         // is_prompt(message.content)
  // How many user items the chat reader makes of the line, when the direct
  // reader could tell (a plain-text prompt); none: ask the chat reader.
  std::optional<std::uint64_t> prompts;
};

// The line's members by the direct reader; none when it is not sure (the
// caller then parses the line as JSON, which also ignores a line that does
// not parse). The views point into `text`, which must be valid UTF-8 (the
// scan skips lines that are not).
std::optional<ClaudeLine> read_claude_line(std::string_view text);

// The same members of a parsed line (an object); the views point into `j`.
ClaudeLine claude_line_of(const nlohmann::json& j);

}  // namespace usage
