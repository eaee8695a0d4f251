// cli/daemon/automations/control.h: the user steering rules: pausing and
// resuming one, answering a firing that asks, and the expiry of questions
// nobody answered in 12 hours. Each check-and-change runs under the state
// lock, so two clients answering at once never run a firing twice.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/daemon/automations/engine.h"
#include "core/result.h"

namespace automations {

struct AutomationState;

inline constexpr std::uint64_t kAskLifetimeMs = 43'200'000;

// Pauses or resumes the rule of the project holding `folder`. Resuming a
// paused rule records when, so that its earlier firings stop counting.
Status pause_rule(AutomationState& state, const std::filesystem::path& folder, std::string_view rule, bool paused,
                  std::uint64_t now);

// Answers an Asked or Held firing: yes gives the job of its waiting actions
// (the firing then Running), no declines it.
Result<std::optional<FiringJob>> answer_firing(AutomationState& state, std::string_view id, bool yes);

// Turns questions at least 12 hours old into Expired; true when any did.
bool expire_asks(AutomationState& state, std::uint64_t now);

// What `rule` would have done over the logged events of the project holding
// `folder` (a linked worktree counts as its main repository), as the dry run
// words it at `now`. The lock is held only to copy the events.
std::string simulate(AutomationState& state, const std::filesystem::path& folder, const automation::Rule& rule,
                     std::uint64_t now);

}  // namespace automations
