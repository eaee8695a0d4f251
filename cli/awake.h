// cli/awake.h: `voro awake`, how the daemon keeps the computer awake while
// agents work: with no word (or `status`) the whole state, otherwise one
// change (always, agents, never, for <duration>, until <time>, until queue,
// until orchestrator, off, battery 20|10|plugged, screen on|off, routines
// yes|no) and one sentence that confirms it. `--json` prints the state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/awake.h"
#include "core/result.h"

namespace cli {

Status awake(const std::filesystem::path& program, const std::vector<std::string>& words, bool json);

// The status view of `state` at `now`; `inhibit` is the value of the row
// that names the system's hold (shown while holding).
std::string awake_status_text(const awake::AwakeState& state, std::uint64_t now, const std::string& inhibit);

}  // namespace cli
