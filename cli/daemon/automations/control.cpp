/*
 * Applies decisions to the automation state: pausing and resuming rules, answering or expiring
 * firings that wait for approval, and trying a rule on saved events. The functions that change the
 * state do so under its mutex and set save_now instead of writing the file themselves. Approved
 * actions do not run here: answer_firing returns them as a job for its caller.
 */
#include "cli/daemon/automations/control.h"

#include <algorithm>
#include <mutex>

#include "cli/daemon/automations/state.h"
#include "core/automation/check.h"
#include "core/check/trust.h"
#include "core/i18n.h"
#include "core/paths.h"

namespace automations {
namespace {

using automation::Outcome;

bool answerable(const automation::Firing& f) { return f.outcome.is<Outcome::Asked>() || f.outcome.is<Outcome::Held>(); }

}  // namespace

Status pause_rule(AutomationState& state, const std::filesystem::path& folder, std::string_view rule, bool paused,
                  std::uint64_t now) {
  std::lock_guard<std::mutex> lock(state.mu);
  const std::filesystem::path key = project_key(state, folder);
  if (!find_rule(state, key, rule)) return Error(i18n::translate("That automation no longer exists."));
  auto same = [&](const std::filesystem::path& project, const std::string& id) {
    return id == rule && paths::same_path(project, key);
  };
  auto& s = state.saved;
  // Must be read before the erase below, which removes the record it looks for.
  const bool was_paused =
      std::any_of(s.paused.begin(), s.paused.end(), [&](const automation::Paused& p) { return same(p.project, p.rule); });
  // Erasing first keeps a single record when a paused rule is paused again.
  std::erase_if(s.paused, [&](const automation::Paused& p) { return same(p.project, p.rule); });
  if (paused) {
    s.paused.push_back({key, std::string(rule), std::nullopt});
  } else if (was_paused) {
    // A resume time is replaced only if the rule was paused; resuming a running rule keeps the
    // earlier one.
    std::erase_if(s.resumed, [&](const automation::Resumed& r) { return same(r.project, r.rule); });
    s.resumed.push_back({key, std::string(rule), now});
  }
  state.save_now = true;
  return {};
}

Result<std::optional<FiringJob>> answer_firing(AutomationState& state, std::string_view id, bool yes) {
  std::lock_guard<std::mutex> lock(state.mu);
  automation::Firing* firing = find_firing(state, id);
  if (!firing) return Error(i18n::translate("That firing no longer exists."));
  if (!answerable(*firing)) return Error(i18n::translate("That firing has already been answered."));
  // Looked up before the firing is touched, so a missing rule leaves its actions and outcome as
  // they were.
  std::optional<automation::Rule> rule = find_rule(state, firing->event.project, firing->rule);
  if (!rule) return Error(i18n::translate("That automation no longer exists."));
  std::vector<automation::Action> waiting = std::move(firing->waiting);
  // A moved-from vector has no guaranteed content, hence the explicit clear.
  firing->waiting.clear();
  state.save_now = true;
  if (!yes) {
    firing->outcome = Outcome::Declined{};
    return std::optional<FiringJob>();
  }
  // Set under the same lock as the answerable check, so a second yes gets an error and not a
  // second job.
  firing->outcome = Outcome::Running{};
  return std::optional<FiringJob>(FiringJob{firing->event, std::move(*rule), firing->id, std::move(waiting)});
}

bool expire_asks(AutomationState& state, std::uint64_t now) {
  std::lock_guard<std::mutex> lock(state.mu);
  bool changed = false;
  state.firings.for_each([&](automation::Firing& f) {
    // A firing dated after now counts as age 0; the unsigned subtraction would otherwise wrap to a
    // huge age and expire it at once. An age of exactly kAskLifetimeMs expires.
    if (!answerable(f) || (now > f.at ? now - f.at : 0) < kAskLifetimeMs) return;
    f.outcome = Outcome::Expired{};
    f.waiting.clear();
    changed = true;
  });
  if (changed) state.save_now = true;
  return changed;
}

std::string simulate(AutomationState& state, const std::filesystem::path& folder, const automation::Rule& rule,
                     std::uint64_t now) {
  // Events are matched against the main repository, not against the folder passed in.
  const std::filesystem::path project = check::main_repo(folder);
  std::vector<automation::Event> events;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    for (const automation::Event& e : state.saved.events)
      if (e.project == project || paths::same_path(e.project, project)) events.push_back(e);
  }
  return automation::dry_run_rule(rule, events, now);
}

}  // namespace automations
