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
#include <vector>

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
  // Values hidden in the output whatever their length (the index leaves out
  // short ones): the secrets a command was given.
  std::vector<std::string> hidden;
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

// The tool result of a limited run: `name` says what ran at the start of a
// sentence ("deploy", "The command"), `object` in the middle of one.
nlohmann::ordered_json outcome_result(const Result<Outcome>& outcome, const std::string& name,
                                      const std::string& object, std::chrono::seconds limit);

// Sets `name` in `env`, replacing an earlier pair of that name.
void set_variable(runner::Env& env, const std::string& name, std::string value);

}  // namespace project_tools
