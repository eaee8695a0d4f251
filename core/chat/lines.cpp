// core/chat/lines.cpp: plain-text item lines and todos.
#include "core/chat/lines.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/central/unicode.h"
#include "core/chat/dialects.h"
#include "core/proto/text.h"

namespace chat {
namespace {

namespace uc = central::uc;

constexpr std::size_t kResultChars = 600;
constexpr std::size_t kFirstRequestChars = 2000;

std::string tool_summary(const ToolCall& call) {
  using V = ToolView;
  if (const auto* command = call.view.get_if<V::Command>()) return "ran: " + proto::first_line(command->command, 200);
  if (const auto* edit = call.view.get_if<V::Edit>())
    return std::string(edit->created ? "created " : "edited ") + edit->path + " (+" + std::to_string(edit->added) +
           " \u2212" + std::to_string(edit->removed) + ")";
  if (const auto* read = call.view.get_if<V::Read>()) return "read " + read->path;
  if (const auto* search = call.view.get_if<V::Search>()) return "searched " + proto::first_line(search->pattern, 120);
  if (const auto* todos = call.view.get_if<V::Todos>()) {
    std::string out = "plan: ";
    for (std::size_t i = 0; i < todos->items.size(); ++i) out += (i > 0 ? "; " : "") + todos->items[i].text;
    return out;
  }
  if (const auto* agent = call.view.get_if<V::Agent>()) return "subagent: " + agent->description;
  if (const auto* web = call.view.get_if<V::Web>()) return "web: " + web->target;
  // Views not matched above fall back on the tool's name, followed by the summary when there is
  // one.
  const auto* other = call.view.get_if<V::Other>();
  return call.name + " " + proto::first_line(other != nullptr ? other->summary : "", 200);
}

}  // namespace

std::optional<std::string> item_line(const ChatItem& item) {
  if (const auto* user = item.kind.get_if<ChatKind::User>()) return "[user] " + std::string(uc::trim(user->text));
  if (const auto* said = item.kind.get_if<ChatKind::Assistant>()) return "[agent] " + std::string(uc::trim(said->text));
  const auto* tool = item.kind.get_if<ChatKind::Tool>();
  if (tool == nullptr) return std::nullopt;
  std::string line = "[tool] " + tool_summary(tool->call);
  if (tool->call.result) {
    const std::string result = proto::truncate(uc::trim(tool->call.result->output), kResultChars);
    if (!result.empty()) line += "\n" + result;
  }
  return line;
}

Todo todo_from_json(const nlohmann::ordered_json& entry) {
  const std::string status = text_member(entry, "status");
  if (status == "completed") return {text_member(entry, "content"), TodoState::Done};
  if (status == "in_progress") {
    const std::string active(uc::trim(text_member(entry, "activeForm")));
    return {active.empty() ? text_member(entry, "content") : active, TodoState::Active};
  }
  return {text_member(entry, "content"), TodoState::Pending};
}

std::string excerpt(const std::vector<ChatItem>& items, std::size_t budget) {
  std::optional<std::string> first;
  for (const ChatItem& item : items)
    if (item.kind.is<ChatKind::User>()) {
      // item_line always returns a line for a User item, so the dereference is valid.
      first = proto::truncate(*item_line(item), kFirstRequestChars);
      break;
    }
  std::size_t used = first ? first->size() : 0;
  std::vector<std::string> kept;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    std::optional<std::string> line = item_line(*it);
    if (!line) continue;
    if (first && *line == *first) break;
    // The extra byte pays for the newline. With 500 used and a budget of 1000, a line of 499 bytes
    // still fits and one of 500 does not.
    used += line->size() + 1;
    // Stops at the first line that does not fit instead of trying shorter, older ones, so the kept
    // lines are an unbroken run up to the newest.
    if (used > budget) break;
    kept.push_back(std::move(*line));
  }
  // The lines were collected newest first; the reader needs them in chat order.
  std::reverse(kept.begin(), kept.end());
  std::string out;
  if (first) {
    out = *first + "\n";
    if (!kept.empty() && kept.size() + 1 < items.size()) out += "[…]\n";
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\n';
    out += kept[i];
  }
  return out;
}

}  // namespace chat
