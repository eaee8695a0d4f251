// cli/daemon/artifacts/tools.h: the agents' three artifact tools
// (voro_artifact_publish, voro_artifact_read, voro_artifact_list). Every
// answer is one tool result; texts are fixed English.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/runtime/state.h"
#include "core/proto/artifacts.h"
#include "core/proto/ids.h"

namespace artifacts {

bool is_artifact_tool(std::string_view name);
nlohmann::ordered_json handle_artifact_tool(const vorod::StateHandle& state,
                                            const std::optional<proto::SessionId>& caller,
                                            const std::filesystem::path& folder, std::string_view name,
                                            const nlohmann::ordered_json& arguments);
// The list tool's lines of `list`; `shared` adds the owner.
std::string list_lines(const std::vector<ArtifactSummary>& list, bool shared);

}  // namespace artifacts
