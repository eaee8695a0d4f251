// cli/orchestrate.h: `voro ask`, a question about what the agents did,
// answered by the daemon; and `voro orchestrate`, a request handed to the
// Orchestrator of the project the folder belongs to.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/proto/session.h"
#include "core/result.h"

namespace cli {

// The project a request made in `folder` is for: the project of the first
// session working in that folder (an agent's worktree belongs to its
// project), else the folder itself.
std::filesystem::path project_of_folder(const std::vector<proto::SessionInfo>& sessions,
                                        const std::filesystem::path& folder);

// The `ask` handler: prints the answer on standard output.
Status ask_fleet(const std::filesystem::path& program, std::string_view question);

// The `orchestrate` handler: without a request, says where to talk to the
// Orchestrator.
Status orchestrate(const std::filesystem::path& program, const std::optional<std::filesystem::path>& cwd,
                   std::string_view request);

}  // namespace cli
