#include "cli/daemon/chat/corrections.h"

#include <map>
#include <mutex>
#include <string>

#include "cli/daemon/learn/learn.h"
#include "core/spin/failure.h"
#include "core/spin/spin.h"

namespace vorod::chat {
namespace {

struct Failure {
  std::string command;
  std::string error;  // the lines of its output that tell why
};

// Sessions beyond this empty the table: it is a hint, never worth growing.
constexpr std::size_t kMostSessions = 64;

struct Failures {
  std::mutex mu;
  std::map<proto::SessionId, std::map<std::string, Failure>> by_session;  // guarded by mu
};

// Lives as long as the process: the chat thread reads it until the end.
Failures& failures() {
  static auto* table = new Failures();
  return *table;
}

}  // namespace

void learn_corrections(const proto::SessionId& id, const std::vector<::chat::ChatItem>& items, bool reset) {
  Failures& table = failures();
  std::lock_guard<std::mutex> lock(table.mu);
  if (table.by_session.size() > kMostSessions) table.by_session.clear();
  const std::optional<std::uint64_t> learner_since = learn::started_at();
  for (const ::chat::ChatItem& item : items) {
    const auto* tool = item.kind.get_if<::chat::ChatKind::Tool>();
    if (!tool) continue;
    const ::chat::ToolCall& call = tool->call;
    if (call.view.is<::chat::ToolView::Edit>()) {
      table.by_session.erase(id);
      continue;
    }
    const auto* command = call.view.get_if<::chat::ToolView::Command>();
    if (!command || !call.result) continue;
    std::optional<std::string> key = spin::command_key(command->command);
    if (!key) continue;
    std::map<std::string, Failure>& session = table.by_session[id];
    if (!call.result->ok) {
      std::optional<std::string> summary = spin::error_lines(call.result->output);
      session[*key] = Failure{command->command, summary.value_or("")};
      continue;
    }
    auto failed = session.find(*key);
    if (failed == session.end()) continue;
    Failure before = std::move(failed->second);
    session.erase(failed);
    if (reset && learner_since && item.at < *learner_since) continue;
    learn::send_job(learn::CommandFact{std::move(before.command), command->command, std::move(before.error), id});
  }
}

}  // namespace vorod::chat
