/*
 * Puts an operation's state into one short translated phrase by testing the possible states in
 * turn, with the step number where the state carries one.
 */
#include "core/operation_text.h"

#include "core/i18n.h"
#include "core/proto/operation.h"

namespace operation {

std::string state_text(const Operation& op) {
  using S = OpState;
  const OpState& s = op.state;
  if (const auto* running = s.get_if<S::Running>()) {
    // `step` counts from zero: 0 in a list of three shows as step 1 of 3.
    return i18n::translate("on step %{n} of %{total}", {{"n", running->step + 1}, {"total", op.steps.size()}});
  }
  if (const auto* failed = s.get_if<S::Failed>()) {
    return i18n::translate("stopped at step %{n}", {{"n", failed->step + 1}});
  }
  if (const auto* interrupted = s.get_if<S::Interrupted>()) {
    return i18n::translate("interrupted at step %{n}", {{"n", interrupted->step + 1}});
  }
  if (s.is<S::Done>()) return i18n::translate("done");
  if (s.is<S::RollingBack>()) return i18n::translate("undoing");
  if (s.is<S::RolledBack>()) return i18n::translate("undone");
  if (s.is<S::Cancelled>()) return i18n::translate("cancelled");
  // Whatever matched no test above ends here, so a new state needs its own branch.
  return i18n::translate("waiting for your go");
}

}  // namespace operation
