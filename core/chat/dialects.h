// core/chat/dialects.h: the two transcript dialects behind parse_transcript
// (core/chat/transcript.h). Each takes a line already parsed and checked to
// be an object, with its line id and time, and updates the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/chat/transcript.h"

namespace chat {

// Claude Code "assistant" and "user" lines.
std::vector<ChatItem> claude_assistant_line(TranscriptReader& reader, const nlohmann::ordered_json& line,
                                            const std::string& id, std::uint64_t at);
std::vector<ChatItem> claude_user_line(TranscriptReader& reader, const nlohmann::ordered_json& line,
                                       const std::string& id, std::uint64_t at);

// Codex "response_item" payloads and "item_completed" events' items.
std::vector<ChatItem> codex_response_item(TranscriptReader& reader, const nlohmann::ordered_json& payload,
                                          const std::string& id, std::uint64_t at);
std::vector<ChatItem> codex_item_completed(TranscriptReader& reader, const nlohmann::ordered_json& item,
                                           std::uint64_t at);

// `text` as JSON, leniently (repeated keys: the last wins) and without
// exceptions; false, with `out` null, for text that does not parse or that
// nests deeper than 512 levels, so that no later step recurses without bound.
bool parse_json(std::string_view text, nlohmann::ordered_json& out);

// A member of an object: null when the value is not an object or lacks it.
const nlohmann::ordered_json& member(const nlohmann::ordered_json& object, const char* key);
// A string member's text, "" when missing or not a string.
std::string text_member(const nlohmann::ordered_json& object, const char* key);
// The text trimmed; none when that leaves nothing.
std::optional<std::string> trimmed_or_none(std::string_view text);
// An integer member that is not negative; none for anything else.
std::optional<std::uint64_t> natural_member(const nlohmann::ordered_json& object, const char* key);
// The voro plan tool's "steps": "title" with "state" done, doing or else
// pending.
std::vector<Todo> plan_items(const nlohmann::ordered_json& steps);
// A boolean member, false when missing or not a boolean.
bool flag_member(const nlohmann::ordered_json& object, const char* key);

}  // namespace chat
