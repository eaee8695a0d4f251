// cli/mcp/server.h: `voro mcp`, the tool server every agent CLI starts. It
// speaks MCP (JSON-RPC 2.0, one message per line) on its standard input and
// output, answers initialize, ping and tools/list itself, runs every
// tools/call in a `voro mcp-call` child on a thread of its own
// (cli/mcp/calls.h) and tells the agent when its tools change
// (cli/mcp/watch.h). It never connects to the daemon; its children do.
// Only JSON-RPC 2.0 requests are answered: one without "jsonrpc": "2.0", a
// string method or a string, number or null id gets Invalid Request, and
// notifications and responses get nothing. A line over 64 MiB is refused
// with a parse error without being held.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace mcp {

// Serves standard input until it ends, then cancels the calls in flight.
Status run_mcp_server(const std::filesystem::path& program);

// The "instructions" of the initialize answer: the session's memory note,
// then the guide to `tools` (the list a tools/list would answer now), the
// machine named for this system.
std::string instructions(const nlohmann::ordered_json& tools);

// The tools the agent sees now: the orchestrator's list with
// VORO_ORCHESTRATOR set, else the agent tools (unless agents_can_spawn is
// false), voro_plan_set and the gateway's tools from a `voro mcp-list` child.
nlohmann::ordered_json tool_definitions(const std::filesystem::path& program);

// Whether `name` is one of the server's own twenty tools.
bool is_own_tool(std::string_view name);

}  // namespace mcp
