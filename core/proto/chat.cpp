/*
 * Provides the codec definitions behind the extern declarations that close chat.h.
 */
#include "core/proto/chat.h"

#include "core/proto/codec.h"

VORO_CODEC(chat::Todo);
VORO_CODEC(chat::Hunk);
VORO_CODEC(chat::ToolView);
VORO_CODEC(chat::ToolResult);
VORO_CODEC(chat::ToolCall);
VORO_CODEC(chat::ChatKind);
VORO_CODEC(chat::ChatItem);
