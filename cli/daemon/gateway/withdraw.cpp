#include "cli/daemon/gateway/withdraw.h"

#include <nlohmann/json.hpp>

#include "core/mcp/result.h"

namespace asks {
namespace {

bool may_withdraw(const caller::Caller& who, const std::optional<proto::SessionId>& asker) {
  if (who.counts_as_user()) return true;
  if (who.identified_agent()) return asker == who.session;
  return !asker.has_value();
}

}  // namespace

QuestionList& open_questions() {
  static QuestionList* list = new QuestionList();  // used by detached threads until exit
  return *list;
}

nlohmann::ordered_json withdraw(const caller::Caller& who, const std::string& id, QuestionList& list) {
  std::lock_guard<std::mutex> lock(list.mu);
  auto found = std::find_if(list.items.begin(), list.items.end(), [&](const OpenQuestion& q) { return q.id == id; });
  if (found != list.items.end() && !may_withdraw(who, found->session)) {
    return mcp::text_result("That question belongs to another agent.", true);
  }
  for (OpenQuestion& q : list.items) {
    if (q.id == id) q.withdrawn = true;
  }
  // A question on which a call still waits stays, marked, until that call
  // has collected the outcome.
  std::erase_if(list.items, [&](const OpenQuestion& q) { return q.id == id && q.waiting == 0; });
  return mcp::text_result("Question withdrawn.", false);
}

}  // namespace asks
