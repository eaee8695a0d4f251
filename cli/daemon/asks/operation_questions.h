// cli/daemon/asks/operation_questions.h: the questions an operation puts to
// the user (its go, a gate before a step, the undo offer after a stop), asked
// by the operation's own daemon thread, which blocks until the answer. Their
// ids are "operation:<operation id>:<kind>" with the kinds "go", "gate<step
// index>" and "undo"; they belong to no agent session.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/questions.h"

namespace asks {

// "operation:<id>:<kind>".
std::string operation_question_id(const std::string& operation_id, const std::string& kind);

// A copy of the open question `id` whose answer is not recorded yet; none
// otherwise.
std::optional<ask::Question> find_open(const std::string& id);
// Whether some thread or call waits on the open question `id`.
bool waited_on(const std::string& id);

// How an operation question ended for the thread that waited on it.
struct OperationAnswer {
  enum class Kind {
    Picked,    // the user picked `choice`
    Declined,  // withdrawn, or answered in writing
    Taken,     // another thread waiting on the same question took the answer
  } kind = Kind::Declined;
  std::size_t choice = 0;

  bool picked(std::size_t index) const { return kind == Kind::Picked && choice == index; }
};

// Asks the user (or joins the open question of the same id, kept from before
// a restart) and blocks without a time limit until it ends. `choices` are
// (label, icon) pairs.
OperationAnswer ask_and_wait(vorod::DaemonState& state, const std::string& operation_id, const std::string& kind,
                             const std::string& text, const std::string& detail,
                             const std::vector<std::pair<std::string, std::string>>& choices);

// Withdraws every open question of the operation `operation_id` whose kind
// starts with `kind_prefix` (so "gate" takes every gate).
void withdraw_operation_questions(vorod::DaemonState& state, const std::string& operation_id,
                                  const std::string& kind_prefix);

}  // namespace asks

namespace operations {

// Answers the open question of kind `kind` of the operation with `choice`
// for the user. Only a question that a thread waits on is answered: false
// when there is none (or the answer did not fit).
bool answer_question(vorod::DaemonState& state, const std::string& operation_id, const std::string& kind,
                     std::size_t choice);

}  // namespace operations
