// core/chat/content.h: the small repeated pieces of reading a transcript's
// JSON: the texts of a content list, the tool entries of a file-change event,
// and where a run of digits ends. They never fail: a missing or mistyped
// member gives nothing or an empty text. The texts handed out are views into
// the JSON values, which must outlive them. Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/chat.h"

namespace chat {

// The string "text" members of the array's elements, in order; others skipped.
std::vector<std::string_view> text_parts(const nlohmann::ordered_json& blocks);
// The "text" of each element whose "type" is exactly "output_text" ("" when
// it has no text string); a null or non-array value gives nothing.
std::vector<std::string_view> output_texts(const nlohmann::ordered_json* blocks);
// The "text" of every element ("" when it has no text string).
std::vector<std::string_view> texts_or_empty(const nlohmann::ordered_json* blocks);
// One "apply_patch" call per member of a file-change object, in its order:
// the member's Edit view, `ok`, and the event's "stderr" as the output.
std::vector<ToolCall> patch_calls(const nlohmann::ordered_json* changes, const nlohmann::ordered_json& event, bool ok);
// The byte position of the first character that is not an ASCII digit; none
// when every character is one (also for "").
std::optional<std::size_t> digits_end(std::string_view text);

}  // namespace chat
