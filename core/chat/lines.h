// core/chat/lines.h: chat items as compact plain text, for other agents,
// prompts and summaries; a todo entry as an agent CLI writes it; and whether
// a reply read off the screen already reached the chat. Pure functions, any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/chat.h"

namespace chat {

// "[user] …", "[agent] …" or "[tool] <summary>" with a second line holding
// the result (trimmed, at most 600 characters) when there is one; none for
// thinking and notices.
std::optional<std::string> item_line(const ChatItem& item);
// One todo: "completed" is Done; "in_progress" is Active with its trimmed
// "activeForm" when not blank, else "content"; anything else Pending.
Todo todo_from_json(const nlohmann::ordered_json& entry);

// A conversation within `budget` bytes for a model to read: the first
// request (cut to 2000 characters), "[…]" where lines were left out, then the
// newest item lines that fit.
std::string excerpt(const std::vector<ChatItem>& items, std::size_t budget);

// The letters and digits of `text`, lower-cased; all else dropped.
std::string fold(std::string_view text);
// The first `n` characters of fold(text).
std::string fold_prefix(std::string_view text, std::size_t n);

}  // namespace chat

namespace draft {

// True when the draft has no letters or digits in its first 80 folded
// characters, or when the latest turn's Assistant items (Thinking and
// Notice passed over, a User or Tool item ends the turn) already hold them.
bool already_sent(std::string_view draft, const std::vector<chat::ChatItem>& items);

}  // namespace draft
