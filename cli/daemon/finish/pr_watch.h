// cli/daemon/finish/pr_watch.h: noticing that a pull request an agent's work
// went into was merged. There is no timer of its own: the caller (the
// automation clock) calls poll() with the current time, and each pull
// request that is due is asked of `gh` at most once every 5 minutes. A
// merged one is logged, leaves the list and becomes the project event
// pr_merged; a closed one leaves the list; one opened 14 days ago or more is
// dropped unasked.
//
// The list belongs to the caller, behind the caller's mutex; poll() holds
// that mutex only to choose and to change entries, never while `gh` runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/automation/saved.h"

namespace pr_watch {

inline constexpr std::uint64_t kMaxAgeMs = 1'209'600'000;  // 14 days
inline constexpr std::uint64_t kEveryMs = 300'000;         // 5 minutes

// The caller's list of pull requests and the mutex that guards it.
// `changed` is called, with the mutex held, after every change of the list.
struct PrList {
  std::mutex& mu;
  std::vector<automation::WatchedPr>& prs;
  std::function<void()> changed;
};

// Whether a project has a rule that listens for pr_merged; called with the
// list's mutex held.
using RuleTest = std::function<bool(const std::filesystem::path& project)>;

// One look at the list at `now_ms` (see the header's paragraph). `gh` is
// found on the PATH of the daemon's login environment; without it only the
// old entries go. Only addresses starting with "https://" are given to `gh`.
void poll(vorod::DaemonState& daemon, std::uint64_t now_ms, const PrList& list, const RuleTest& listens);

}  // namespace pr_watch
