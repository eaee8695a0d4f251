// core/chat/lines.h: chat items as compact plain text, for other agents,
// prompts and summaries, and a todo entry as an agent CLI writes it. Pure
// functions, any thread.
#pragma once

#include <optional>
#include <string>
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

}  // namespace chat
