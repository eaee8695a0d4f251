// The generated checks of the records that proto_features1_chat_test.cpp lists, compiled here once.
#include "core/proto/chat.h"
#include "core/tests/proto_subject.h"

VORO_SUBJECT(chat::Todo);
VORO_SUBJECT(chat::Hunk);
VORO_SUBJECT(chat::ToolView);
VORO_SUBJECT(chat::ToolResult);
VORO_SUBJECT(chat::ToolCall);
VORO_SUBJECT(chat::ChatKind);
VORO_SUBJECT(chat::ChatItem);
