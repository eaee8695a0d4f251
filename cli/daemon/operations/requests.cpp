// The requests on operations: create, run (the user's go), cancel and undo.
#include <algorithm>
#include <chrono>
#include <thread>

#include "cli/daemon/asks/operation_questions.h"
#include "cli/daemon/operations/operations.h"
#include "cli/daemon/operations/store.h"
#include "cli/daemon/runtime/detached.h"
#include "core/i18n.h"
#include "core/operation/operation.h"
#include "core/operation_text.h"
#include "core/postos/postos.h"
#include "core/proto/operation.h"
#include "core/proto/stations.h"

namespace operations {
namespace {

using i18n::tr;
using operation::OpState;

// How long a run request gives a new approval thread to ask.
constexpr std::chrono::milliseconds kApprovalPause{300};
constexpr std::uint64_t kIdModulus = 1000000000;

std::vector<std::string> station_names(const std::filesystem::path& project) {
  std::vector<std::string> names;
  if (std::optional<postos::ProjectPostos> entry = postos::for_folder(project)) {
    for (const postos::Posto& p : entry->postos) names.push_back(p.name);
  }
  return names;
}

// "op" and the creation time's last nine digits; a number already taken
// grows by one until it is free, so every id names one operation.
std::string free_id(const std::vector<operation::Operation>& ops, std::uint64_t created_at) {
  std::uint64_t n = created_at % kIdModulus;
  for (;;) {
    std::string id = "op" + std::to_string(n);
    if (std::none_of(ops.begin(), ops.end(), [&](const operation::Operation& op) { return op.id == id; })) return id;
    n = (n + 1) % kIdModulus;
  }
}

Error no_such() { return Error(tr("There is no such operation")); }
Error state_error(const operation::Operation& op) {
  return Error(tr("the operation is %{state}", {{"state", operation::state_text(op)}}));
}

// The kind of the open gate question of the operation, if any.
std::optional<std::string> open_gate(const operation::Operation& op) {
  for (std::size_t i = 0; i < op.steps.size(); ++i) {
    const std::string kind = "gate" + std::to_string(i);
    if (asks::waited_on(asks::operation_question_id(op.id, kind))) return kind;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> create(const vorod::StateHandle& state, operation::Operation op, const std::string& by,
                           bool from_user) {
  if (std::optional<std::string> broken = operation::validate(op, station_names(op.project), from_user)) {
    return Error(*broken);
  }
  const std::uint64_t created_at = now();
  op.state = OpState::Draft{};
  op.by = by;
  op.created_at = created_at;
  op.ended_at.reset();
  for (operation::Step& step : op.steps) {
    step.state = operation::StepState::Pending;
    step.output.reset();
    step.started_at.reset();
    step.ended_at.reset();
  }
  std::string id;
  update_all(*state, [&](std::vector<operation::Operation>& ops) {
    id = free_id(ops, created_at);
    op.id = id;
    ops.push_back(std::move(op));
  });
  spawn_runner(state, id);
  return id;
}

Status run(const vorod::StateHandle& state, const std::string& id) {
  std::optional<operation::Operation> op = get(id);
  if (!op) return no_such();
  if (!op->state.is<OpState::Draft>()) return state_error(*op);
  if (answer_question(*state, id, "go", 0)) return {};
  spawn_runner(state, id);
  std::this_thread::sleep_for(kApprovalPause);
  if (answer_question(*state, id, "go", 0)) return {};
  // Another request may have taken the go meanwhile.
  if (std::optional<operation::Operation> now_op = get(id); now_op && !now_op->state.is<OpState::Draft>()) {
    return state_error(*now_op);
  }
  return Error(tr("could not start; try again"));
}

Status cancel(const vorod::StateHandle& state, const std::string& id) {
  std::optional<operation::Operation> op = get(id);
  if (!op) return no_such();
  if (op->state.is<OpState::Draft>()) {
    if (!answer_question(*state, id, "go", 1)) {
      cancel_draft(*state, id);
      asks::withdraw_operation_questions(*state, id, "go");
    }
    return {};
  }
  if (op->state.is<OpState::Running>()) {
    request_stop(id);
    if (std::optional<std::string> gate = open_gate(*op)) (void)answer_question(*state, id, *gate, 1);
    return {};
  }
  return state_error(*op);
}

Status undo(const vorod::StateHandle& state, const std::string& id) {
  std::optional<operation::Operation> op = get(id);
  if (!op) return no_such();
  if (!op->state.is<OpState::Failed>() && !op->state.is<OpState::Interrupted>()) {
    return Error(tr("the operation is %{state}; only one that stopped can be undone",
                    {{"state", operation::state_text(*op)}}));
  }
  if (answer_question(*state, id, "undo", 0)) return {};
  // A thread that cannot be started is not the request's failure.
  (void)vorod::start_detached("operation-undo", [state, id] { roll_back(state, id); });
  return {};
}

}  // namespace operations
