// cli/daemon/gateway/catalogue.h: the tools the daemon offers an agent beside
// the tool server's own, and the routing of a call to one of them. The
// catalogue is built afresh for every listing and every call: the project's
// approved .voro/tools scripts first, then the tools of the outside servers
// that apply to the project and agent. The daemon's fixed tools are routed by
// name before the catalogue is consulted, and a call of an outside server's
// tool (a name no project tool has) is routed the way the catalogue would
// route it without building it.
//
// The session of a listing or a call is the caller's: an agent gets its own
// whatever the request names, the user gets the request's, anyone else none.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/access/caller.h"
#include "cli/daemon/gateway/table.h"
#include "cli/daemon/runtime/state.h"
#include "core/tools/tools.h"

namespace gateway {

struct ToolContext {
  std::filesystem::path project;
  std::filesystem::path root;  // the repository root that holds .voro/tools
  std::optional<proto::SessionId> session;
  std::optional<proto::AgentKind> agent;
};

struct ServerRoute {
  EntryHandle entry;
  std::string tool;  // as the server knows it
};
using ToolRoute = std::variant<tools::ProjectTool, ServerRoute>;

struct CatalogueEntry {
  nlohmann::ordered_json definition;
  ToolRoute route;
};

// The session the caller may act for, given the one its request named.
std::optional<proto::SessionId> caller_session(const caller::Caller& who, const std::optional<proto::SessionId>& named);

ToolContext tool_context(vorod::DaemonState& state, const std::optional<proto::SessionId>& session,
                         const std::filesystem::path& folder);

// Whether a server's record lets it serve this project and agent.
bool path_allowed(const proto::McpServer& server, const std::filesystem::path& project,
                  const std::optional<proto::AgentKind>& agent);

// The project's approved tools, then the allowed servers' tools.
std::vector<CatalogueEntry> catalogue_entries(const ToolContext& ctx);

// The JSON array text answering a listing; starts the servers that have no
// tools yet in the background.
std::string catalogue(const vorod::StateHandle& state, const ToolContext& ctx);

// The JSON text of the result of one call; never fails.
std::string call_tool(const vorod::StateHandle& state, const caller::Caller& who,
                      const std::optional<proto::SessionId>& named, const std::filesystem::path& folder,
                      const std::string& name, const std::string& arguments, vorod::ConnectionId connection = 0);

// call_tool() in steps: begin_call() runs on the asking thread; a call of a
// server tool whose process runs is sent there and then, so that the server
// works on it while anything else is scheduled. `quick`, when set, waits a
// few milliseconds on the asking thread for such a call's answer, and gives
// the result when it came in time and nothing arrived on `socket` (the
// asker's connection, or -1) meanwhile; otherwise, or when not set,
// `finish` gives it, on any thread. One of them gives the result, once.
struct ToolCall {
  std::function<std::optional<std::string>(int socket)> quick;
  std::function<std::string()> finish;
};
ToolCall begin_call(const vorod::StateHandle& state, const caller::Caller& who,
                    const std::optional<proto::SessionId>& named, const std::filesystem::path& folder,
                    const std::string& name, const std::string& arguments, vorod::ConnectionId connection = 0);

}  // namespace gateway
