// cli/daemon/automations/prs.h: following the pull requests that rules
// opened, from the automation clock. Only projects that would answer a merge
// are asked about: an approved rules file with a rule on pr_merged.
#pragma once

#include <cstdint>
#include <filesystem>

namespace vorod {
struct DaemonState;
}

namespace automations {

struct AutomationState;

// Locked: whether an approved rule of the project listens for pr_merged.
bool listens_for_merges(const AutomationState& state, const std::filesystem::path& project);

// One look at the watched pull requests (`gh` at most every 5 minutes each);
// a merge becomes a pr_merged event and every change of the list is saved.
void follow_pull_requests(vorod::DaemonState& daemon, AutomationState& state, std::uint64_t now);

}  // namespace automations
