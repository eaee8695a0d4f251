// cli/clis.h: `voro clis`, the agent CLIs the daemon looks after: each one's
// installed version and source, sign-in state, newer version, pin, what
// Voro can do with it, a regression and the job under way or failed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/proto/installer.h"
#include "core/result.h"

namespace cli {

// The listing of `clis` at `now` (ms since the epoch), as printed.
std::string clis_text(const std::vector<shipyard::CliState>& clis, std::uint64_t now);

Status clis(const std::filesystem::path& program);

}  // namespace cli
