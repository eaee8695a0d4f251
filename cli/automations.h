// cli/automations.h: `voro automations`, the rules of every project the
// daemon knows with their state and latest firings, and `voro emit`, a named
// signal for the rules of a project (from a git hook, a makefile or CI).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/automation.h"
#include "core/result.h"

namespace cli {

// The listing of `projects` at `now`, as printed.
std::string automations_text(const std::vector<automation::ProjectRules>& projects, std::uint64_t now);

Status automations(const std::filesystem::path& program);

// Sends SIGNAL to the rules of the project holding `dir` (the current
// folder when none) and waits until the daemon has taken it.
Status emit(const std::filesystem::path& program, std::string_view signal,
            const std::optional<std::filesystem::path>& dir);

}  // namespace cli
