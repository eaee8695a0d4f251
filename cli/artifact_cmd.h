// cli/artifact_cmd.h: `voro artifact`. Every action is one artifact call to
// the daemon, which talks to the cloud; these handlers build the call, wait
// for its answer and print it.
#pragma once

#include <filesystem>

#include "cli/grammar/commands.h"
#include "core/result.h"

namespace cli {

Status artifact(const std::filesystem::path& program, const cmd::ArtifactCommand& command);

}  // namespace cli
