// core/chat/echo.h: whether the agent's latest turn already holds a text,
// the check that retires a reply read off the screen once the transcript
// has caught up. Only letters and digits count, so line wrapping, Markdown
// marks and capitals drawn on the screen still match the transcript's text.
// Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/chat.h"

namespace chat {

// The letters and digits of `text` (Unicode alphabetic or numeric), each in
// its full lower case; everything else dropped.
std::string fold(std::string_view text);
// The first `n` characters of fold(text).
std::string fold_prefix(std::string_view text, std::size_t n);

// True when the first 80 folded characters of `text` are empty, or stand in
// an Assistant item of the latest turn: items are walked from the newest,
// Thinking and Notice passed over, and a User or Tool item ends the turn.
// Only the latest turn is read, however long the chat.
bool assistant_said(std::string_view text, const std::vector<ChatItem>& items);

}  // namespace chat
