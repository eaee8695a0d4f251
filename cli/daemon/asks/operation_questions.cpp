/*
 * Lets a daemon thread put a multiple-choice question to the user and sleep until it ends.
 * ask_and_wait posts the question under an id built from the operation and the kind, then reduces
 * the outcome to picked, declined or taken. Other threads reach the same question through that id,
 * to look it up, answer it or withdraw it. The lookups copy what they need under the list's mutex
 * and act after releasing it, so the question may have ended in between.
 */
#include "cli/daemon/asks/operation_questions.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cli/daemon/access/caller.h"
#include "cli/daemon/asks/asks.h"
#include "core/times.h"

namespace asks {
namespace {

std::optional<QuestionEntry> open_entry(const std::string& id) {
  QuestionList& list = question_list();
  std::lock_guard<std::mutex> lock(list.mu);
  for (const QuestionEntry& e : list.entries) {
    // An ended question stays listed until its waiter collects it, so a matching id alone does not
    // mean it is open.
    if (e.question.id == id && !e.outcome) return e;
  }
  return std::nullopt;
}

}  // namespace

std::string operation_question_id(const std::string& operation_id, const std::string& kind) {
  return "operation:" + operation_id + ":" + kind;
}

std::optional<ask::Question> find_open(const std::string& id) {
  std::optional<QuestionEntry> e = open_entry(id);
  if (!e) return std::nullopt;
  return std::move(e->question);
}

bool waited_on(const std::string& id) {
  std::optional<QuestionEntry> e = open_entry(id);
  return e && !e->waiters.empty();
}

OperationAnswer ask_and_wait(vorod::DaemonState& state, const std::string& operation_id, const std::string& kind,
                             const std::string& text, const std::string& detail,
                             const std::vector<std::pair<std::string, std::string>>& choices) {
  ask::Question q;
  q.id = operation_question_id(operation_id, kind);
  q.text = text;
  q.detail = detail;
  for (const auto& [label, icon] : choices) q.options.push_back(ask::Choice{label, std::nullopt, icon});
  q.urgency = ask::Urgency::High;
  q.asked_at = times::now_ms();
  // The thread waits under a number of its own, taken from the connections'
  // counter so that no connection's end can release it.
  const vorod::ConnectionId waiter = state.next_connection.fetch_add(1);
  WaitResult result = post_question(state, waiter, std::nullopt, q.id, q);
  // The waiter that finds the answer removes the question; one that finds it
  // gone after others waited too lost the answer to them.
  if (result.kind == WaitResult::Kind::Gone) return {OperationAnswer::Kind::Taken};
  // Other endings return the default, Declined with choice 0; test picked(0), since choice == 0
  // alone also holds for a declined question.
  if (result.kind != WaitResult::Kind::Ended || !result.outcome) return {};
  const auto* answered = result.outcome->get_if<ask::Outcome::Answered>();
  if (answered == nullptr || !answered->reply.choice) return {};
  return {OperationAnswer::Kind::Picked, static_cast<std::size_t>(*answered->reply.choice)};
}

void withdraw_operation_questions(vorod::DaemonState& state, const std::string& operation_id,
                                  const std::string& kind_prefix) {
  // With operation "7" and "gate" the prefix is "operation:7:gate", which takes gate0 and gate12
  // but nothing of operation "71". A prefix of "gate1" would take gate12 too.
  const std::string prefix = operation_question_id(operation_id, kind_prefix);
  std::vector<std::string> ids;
  {
    QuestionList& list = question_list();
    std::lock_guard<std::mutex> lock(list.mu);
    for (const QuestionEntry& e : list.entries) {
      if (!e.outcome && e.question.id.starts_with(prefix)) ids.push_back(e.question.id);
    }
  }
  // withdraw changes the same list, so it runs only once the scan's lock is released.
  for (const std::string& id : ids) (void)withdraw(state, caller::Caller::daemon(), id);
}

}  // namespace asks

namespace operations {

bool answer_question(vorod::DaemonState& state, const std::string& operation_id, const std::string& kind,
                     std::size_t choice) {
  const std::string id = asks::operation_question_id(operation_id, kind);
  // asks::answer_question returns true for an unknown or ended id, so this check is what makes the
  // result false when nobody waits.
  if (!asks::waited_on(id)) return false;
  return asks::answer_question(state, id, ask::Reply{choice, std::nullopt});
}

}  // namespace operations
