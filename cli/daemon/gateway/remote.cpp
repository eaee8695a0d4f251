/*
 * Prepares the bridge process of a remote server and links the gateway to the sign-in functions.
 * bridge_start merges the headers, asks remote_access for a token when the record uses OAuth, and
 * returns the command apart from its configuration line. While the sign-in functions are unset,
 * asking for access is an error and a refusal is ignored.
 */
#include "cli/daemon/gateway/remote.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "cli/daemon/gateway/table.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/proto/mcp.h"

namespace gateway {
namespace {

// The program of this daemon: remote servers are bridged by the same build.
Result<std::filesystem::path> own_program() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return Error(i18n::tr("could not find voro itself to connect the remote server: %{error}", {{"error", ec.message()}}));
  }
  return self;
}

}  // namespace

SignIn& sign_in() {
  // Made on the first call and shared by the whole process. Its functions are read without a lock,
  // so they must be set before other threads use them.
  static SignIn set;
  return set;
}

Result<std::string> remote_access(const std::string& id) {
  const auto& access = sign_in().access;
  if (!access) return Error(i18n::tr("sign in to this server again"));
  return access(id);
}

void remote_refused(const std::string& id, const std::string& www_authenticate) {
  vorod::StateHandle state;
  {
    GatewayTable& t = table();
    std::lock_guard<std::mutex> lock(t.state_mu);
    // The table holds the state weakly, so this may be null; it is handed on as it is, after the
    // lock is released.
    state = t.state.lock();
  }
  if (const auto& refused = sign_in().refused) refused(state, id, www_authenticate);
}

Result<BridgeStart> bridge_start(const proto::McpServer& server, const std::map<std::string, std::string>& keys,
                                 const runner::Env& env) {
  std::map<std::string, std::string> headers = server.headers;
  // A stored key replaces a header of the same name.
  for (const auto& [name, value] : keys) headers[name] = value;
  if (server.oauth) {
    Result<std::string> access = remote_access(server.id);
    if (!access) return std::move(access).error();
    headers["Authorization"] = "Bearer " + *access;
  }
  Result<std::filesystem::path> program = own_program();
  if (!program) return std::move(program).error();
  nlohmann::ordered_json config = {{"url", server.url.value_or("")}, {"headers", nlohmann::ordered_json::object()}};
  for (const auto& [name, value] : headers) config["headers"][name] = value;
  runner::Command command{.program = program->string(), .args = {"mcp-bridge"}, .cwd = paths::home_dir(), .env = env,
                          .new_session = true};
  // The headers travel in the input line and not in the arguments, which other processes can read.
  return BridgeStart{std::move(command), json::dump(config, json::Layout::Compact)};
}

}  // namespace gateway
