// cli/daemon/gateway/project_runner.h: runs one of a project's own tools for
// an agent. The script gets the agent's arguments twice: positionally, in the
// order its header declares them, and whole as JSON in VORO_TOOL_ARGS. It
// runs in the project folder with the user's login environment, in a process
// group of its own that is killed after 5 minutes; what it prints (standard
// error joined to its output) becomes the tool's result.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/ids.h"
#include "core/result.h"
#include "core/runner.h"

namespace tools {
struct ProjectTool;
}
namespace vault {
struct SecretIndex;
}

namespace project_tools {

// What the caller of a run needs besides the tool and its arguments.
struct RunContext {
  std::map<std::string, std::string> login_env;
  std::filesystem::path project;  // the folder whose .voro/tools holds the tool
  std::optional<proto::SessionId> session;
  const vault::SecretIndex* secrets = nullptr;  // stored secrets hidden in the output
  std::chrono::seconds limit{300};
};

// How a limited run ended.
struct Outcome {
  bool finished = false;  // false: killed at the limit
  int status = 0;         // the wait status when finished
  std::string output;     // cleaned, masked and cut
};

// The tool result of one call; never fails otherwise.
nlohmann::ordered_json run_project_tool(const RunContext& ctx, const tools::ProjectTool& tool,
                                        const nlohmann::ordered_json& arguments);

// Runs `command` (its own process group) until it ends or `ctx.limit` passes.
Result<Outcome> run_with_limit(const runner::Command& command, const RunContext& ctx);

}  // namespace project_tools
