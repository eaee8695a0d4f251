// core/pilot/state.h: `pilot.json`, the pilot's saved state (the router
// switch and the projects where the pilot is on) as a versioned file.
#pragma once

#include <filesystem>

#include "core/proto/pilot.h"
#include "core/result.h"

namespace pilot {

inline constexpr std::uint32_t kFileVersion = 1;

// The state saved at `file`; the default (router off, no project) when there
// is no file. A file that cannot be read as a state is set aside and the
// error says where; the caller starts from the default then.
Result<proto::PilotState> load(const std::filesystem::path& file);
// Writes `state` to `file`, two-space indented, "version" last.
Status save(const std::filesystem::path& file, const proto::PilotState& state);

}  // namespace pilot
