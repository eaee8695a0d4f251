// cli/limits.h: `voro limits`: the agent providers' quota windows as the
// daemon reads them, one block per provider with a ten-cell bar per window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/proto/limits.h"
#include "core/result.h"

namespace cli {

Status limits(const std::filesystem::path& program, bool json, bool now);

// The blocks and the summary line for `list` at `now`.
std::string limits_text(const std::vector<proto::ProviderLimits>& list, std::uint64_t now);

}  // namespace cli
