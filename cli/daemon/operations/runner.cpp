// The operation's own thread: the go, the steps one after the other with
// their gates and checks, the undo offer after a failure, the undo run, and
// what a restart finds.
#include <algorithm>
#include <functional>

#include "cli/daemon/asks/operation_questions.h"
#include "cli/daemon/operations/operations.h"
#include "cli/daemon/operations/stations.h"
#include "cli/daemon/operations/store.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/operation/operation.h"
#include "core/proto/operation.h"
#include "core/proto/text.h"

namespace operations {
namespace {

using i18n::tr;
using operation::OpState;
using operation::StepState;

// Not translated: it is what the record keeps of a restart.
constexpr std::string_view kRestartText = "o daemon parou no meio deste passo";

std::string trimmed(std::string_view text) { return std::string(proto::trim(text)); }

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// Ends the run cancelled: steps from `skip_from` on are skipped. `also`
// writes what the run had not written yet.
void end_cancelled(vorod::DaemonState& state, const std::string& id, std::size_t skip_from,
                   const std::function<void(operation::Operation&)>& also) {
  const std::uint64_t at = now();
  update(state, id, [&](operation::Operation& op) {
    also(op);
    op.state = OpState::Cancelled{};
    op.ended_at = at;
    for (std::size_t j = skip_from; j < op.steps.size(); ++j) op.steps[j].state = StepState::Skipped;
  });
}

bool gate_passed(vorod::DaemonState& state, const operation::Operation& op, std::size_t i) {
  const operation::Step& step = op.steps[i];
  const asks::OperationAnswer answer = asks::ask_and_wait(
      state, op.id, "gate" + std::to_string(i),
      tr("Operation \"%{title}\": go on to step %{n} (%{step})?",
         {{"title", op.title}, {"n", i + 1}, {"step", step.title}}),
      operation::describe_steps(op), {{tr("Go on"), "\u25B6\uFE0F"}, {tr("Stop here"), "\u23F9\uFE0F"}});
  return answer.picked(0);
}

// The step's action, then its check.
Outcome do_step(const operation::Operation& op, const operation::Step& step) {
  Outcome action = step.action.is<operation::StepAction::Run>()
                       ? run_at_station(op, step.posto, step.action.get_if<operation::StepAction::Run>()->command)
                       : run_agent_step(op, step);
  if (!action.ok || !step.check) return action;
  Outcome check = run_at_station(op, step.posto, *step.check);
  if (!check.ok) return Outcome{false, tr("the check failed: %{e}", {{"e", check.text}})};
  return Outcome{true, trimmed(action.text + "\n" + tr("check ok: %{c}", {{"c", check.text}}))};
}

void offer_undo(const vorod::StateHandle& state, const std::string& id) {
  std::optional<operation::Operation> op = get(id);
  if (!op) return;
  const std::vector<std::size_t> plan = operation::undo_plan(*op, 0, op->steps.size());
  if (plan.empty()) return;
  const asks::OperationAnswer answer = asks::ask_and_wait(
      *state, id, "undo",
      tr("The operation \"%{title}\" stopped. Undo the %{n} steps already done, from last to first?",
         {{"title", op->title}, {"n", plan.size()}}),
      joined_lines(operation::undo_lines(*op, plan)),
      {{tr("Undo"), "\u21A9\uFE0F"}, {tr("Leave as is"), "\u270B"}});
  if (answer.picked(0)) roll_back(state, id);
}

// run_operation, where the approval may already have started the first step
// (`first_started`) in the same update that claimed the draft.
void run_steps(const vorod::StateHandle& state, const std::string& id, std::size_t first, bool first_started) {
  std::optional<operation::Operation> op = get(id);
  if (!op) return;
  const std::size_t total = op->steps.size();
  // A step that ended well is written with whatever comes next (the next
  // step's start, the end of the run), so each step costs one save. Only a
  // gate, which may wait for good, has it written first.
  struct Ended {
    std::size_t step;
    std::string output;
    std::uint64_t at;
  };
  std::optional<Ended> ended;
  auto write_ended = [&](operation::Operation& o) {
    if (!ended || ended->step >= o.steps.size()) return;
    o.steps[ended->step].state = StepState::Done;
    o.steps[ended->step].output = ended->output;
    o.steps[ended->step].ended_at = ended->at;
  };
  for (std::size_t i = first; i < total; ++i) {
    const operation::Step& step = op->steps[i];
    if (!first_started || i != first) {
      if (stop_requested(id)) {
        end_cancelled(*state, id, i, write_ended);
        return;
      }
      if (step.gate) {
        if (ended) {
          update(*state, id, write_ended);
          ended.reset();
        }
        if (!gate_passed(*state, *op, i)) {
          request_stop(id);
          end_cancelled(*state, id, i + 1, write_ended);
          return;
        }
      }
      const std::uint64_t started = now();
      update(*state, id, [&](operation::Operation& o) {
        write_ended(o);
        o.state = OpState::Running{i};
        if (i < o.steps.size()) {
          o.steps[i].state = StepState::Running;
          o.steps[i].started_at = started;
        }
      });
      ended.reset();
    }
    Outcome outcome = do_step(*op, step);
    if (outcome.ok) {
      ended = Ended{i, std::move(outcome.text), now()};
      continue;
    }
    const std::uint64_t at = now();
    update(*state, id, [&](operation::Operation& o) {
      if (i >= o.steps.size()) return;
      o.steps[i].state = StepState::Failed;
      o.steps[i].output = outcome.text;
      o.steps[i].ended_at = at;
      o.state = OpState::Failed{i};
      for (std::size_t j = i + 1; j < o.steps.size(); ++j) o.steps[j].state = StepState::Skipped;
    });
    vorod::log("operation " + id + " stopped at step " + std::to_string(i + 1));
    offer_undo(state, id);
    return;
  }
  const std::uint64_t at = now();
  update(*state, id, [&](operation::Operation& o) {
    write_ended(o);
    o.state = OpState::Done{};
    o.ended_at = at;
  });
}

// The go: only the first "Run" claims the draft, so one operation never
// runs twice.
void await_approval(const vorod::StateHandle& state, const std::string& id) {
  std::optional<operation::Operation> op = get(id);
  if (!op || !op->state.is<OpState::Draft>()) return;
  const asks::OperationAnswer answer = asks::ask_and_wait(
      *state, id, "go",
      tr("%{by} wants to run the operation \"%{title}\" (%{n} steps)",
         {{"by", op->by}, {"title", op->title}, {"n", op->steps.size()}}),
      operation::describe_steps(*op), {{tr("Run"), "\u25B6\uFE0F"}, {tr("Cancel"), "\u2716\uFE0F"}});
  // Another approval thread of the same draft took the answer: it acts on it.
  if (answer.kind == asks::OperationAnswer::Kind::Taken) return;
  if (!answer.picked(0)) {
    cancel_draft(*state, id);
    return;
  }
  // Without a gate in front, the first step starts in the same update.
  const bool start_now = !op->steps.empty() && !op->steps[0].gate;
  const std::uint64_t started = now();
  bool claimed = false;
  update(*state, id, [&](operation::Operation& o) {
    if (!o.state.is<OpState::Draft>()) return;
    o.state = OpState::Running{0};
    if (start_now && !o.steps.empty()) {
      o.steps[0].state = StepState::Running;
      o.steps[0].started_at = started;
    }
    claimed = true;
  });
  if (claimed) run_steps(state, id, 0, start_now && !op->steps.empty());
}

}  // namespace

void spawn_runner(const vorod::StateHandle& state, const std::string& id) {
  // A thread that cannot be started leaves the draft waiting; a later run
  // request starts another.
  (void)vorod::start_detached("operation", [state, id] { await_approval(state, id); });
}

void run_operation(const vorod::StateHandle& state, const std::string& id, std::size_t first) {
  run_steps(state, id, first, false);
}

void roll_back(const vorod::StateHandle& state, const std::string& id) {
  // Only a stopped operation is undone, and only by one run at a time.
  bool claimed = false;
  update(*state, id, [&](operation::Operation& o) {
    if (!o.state.is<OpState::Failed>() && !o.state.is<OpState::Interrupted>()) return;
    o.state = OpState::RollingBack{};
    claimed = true;
  });
  if (!claimed) return;
  std::optional<operation::Operation> op = get(id);
  if (!op) return;
  for (std::size_t i : operation::undo_plan(*op, 0, op->steps.size())) {
    const operation::Step& step = op->steps[i];
    const Outcome outcome = run_at_station(*op, step.posto, *step.undo);
    update(*state, id, [&](operation::Operation& o) {
      if (i >= o.steps.size()) return;
      operation::Step& s = o.steps[i];
      s.state = outcome.ok ? StepState::Undone : StepState::UndoFailed;
      s.output = trimmed(s.output.value_or("") + "\n" + tr("undo: %{r}", {{"r", outcome.text}}));
    });
  }
  const std::uint64_t at = now();
  update(*state, id, [&](operation::Operation& o) {
    o.ended_at = at;
    auto undo_failed = std::find_if(o.steps.begin(), o.steps.end(),
                                    [](const operation::Step& s) { return s.state == StepState::UndoFailed; });
    if (undo_failed == o.steps.end()) {
      o.state = OpState::RolledBack{};
    } else {
      o.state = OpState::Failed{static_cast<std::uint64_t>(undo_failed - o.steps.begin())};
    }
  });
}

void recover_after_restart(const vorod::StateHandle& state) {
  std::vector<std::string> drafts;
  std::vector<std::string> all;
  const std::uint64_t at = now();
  update_all(*state, [&](std::vector<operation::Operation>& ops) {
    for (operation::Operation& op : ops) {
      all.push_back(op.id);
      if (const auto* running = op.state.get_if<OpState::Running>()) {
        const std::uint64_t i = running->step;
        op.state = OpState::Interrupted{i};
        // Only a step that was working failed; at a gate, the step before
        // it stays done and so stays in the undo.
        if (i < op.steps.size() && op.steps[i].state == StepState::Running) {
          op.steps[i].state = StepState::Failed;
          op.steps[i].output = std::string(kRestartText);
        }
      } else if (op.state.is<OpState::RollingBack>()) {
        // Ends as the undo run would have: what is left to undo counts as
        // not undone, so the user can ask for the undo again.
        auto left = std::find_if(op.steps.begin(), op.steps.end(), [](const operation::Step& s) {
          return s.state == StepState::UndoFailed || (s.state == StepState::Done && s.undo);
        });
        op.ended_at = at;
        if (left == op.steps.end()) {
          op.state = OpState::RolledBack{};
        } else {
          op.state = OpState::Failed{static_cast<std::uint64_t>(left - op.steps.begin())};
        }
      } else if (op.state.is<OpState::Draft>()) {
        drafts.push_back(op.id);
      }
    }
  });
  // Nobody waits on a gate or an undo offer any more; the go is asked again.
  for (const std::string& id : all) {
    asks::withdraw_operation_questions(*state, id, "gate");
    asks::withdraw_operation_questions(*state, id, "undo");
  }
  for (const std::string& id : drafts) spawn_runner(state, id);
}

}  // namespace operations
