// cli/mcp/bridge.h: `voro mcp-bridge`, which carries a remote tool server
// (JSON-RPC POSTed over HTTP, answers as JSON or server-sent events) over
// standard input and output, one message per line, so that the daemon's
// gateway runs it like a local server.
//
// The first input line is the configuration {"url", "headers"}; every later
// line is POSTed on a thread of its own, and every message that comes back is
// written as one line. HTTP failures become JSON-RPC error answers; a refused
// access first writes a "voro/unauthorized" notification for the gateway.
// The bridge never logs: header values (tokens) appear nowhere it writes.
#pragma once

#include "core/result.h"

namespace mcp {

// Exit status of a bad configuration line (not 2, the status of bad usage).
inline constexpr int kBridgeBadConfig = 64;

// The whole command. Returns only with the error of an unreadable first
// line; otherwise it ends the process itself: 64 after a bad configuration
// line, 0 at the end of its input or when standard output is gone.
Status run_mcp_bridge();

}  // namespace mcp
