// core/chat/transcript.cpp: the per-line entry and the tool-call bookkeeping
// shared by both dialects.
#include "core/chat/transcript.h"

#include <utility>

namespace chat {

std::vector<ChatItem> parse_transcript(TranscriptReader& reader, std::string_view line) {
  ++reader.lines;
  (void)line;
  return {};
}

ChatItem tool_call_item(TranscriptReader& reader, const std::string& id, const std::string& name, ToolView view,
                        std::uint64_t at) {
  ChatItem item{"tool:" + id, at, ChatKind::Tool{ToolCall{id, name, std::move(view), std::nullopt}}};
  reader.pending.insert_or_assign(id, item);
  return item;
}

std::optional<ChatItem> attach_result(TranscriptReader& reader, const std::string& id, ToolResult result) {
  auto node = reader.pending.extract(id);
  if (node.empty()) return std::nullopt;
  ChatItem item = std::move(node.mapped());
  if (auto* tool = item.kind.get_if<ChatKind::Tool>()) tool->call.result = std::move(result);
  return item;
}

}  // namespace chat
