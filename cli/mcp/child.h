// cli/mcp/child.h: the short-lived children of `voro mcp`, which are the only
// parts of the tool server that talk to the daemon. `voro mcp-call` reads one
// call (the params as JSON on standard input), performs an agent tool itself
// or hands the call to the daemon's gateway, and writes one answer line:
// {"text", "isError"}, {"text", "isError", "content"} for a gateway result,
// or {"retry": true} when a question's call should be tried again. SIGTERM
// ends it without an answer, after withdrawing its open question.
// `voro mcp-list` prints the gateway's tool definitions.
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace mcp {

// Error::code() of a gateway call that never got the daemon's answer (no
// daemon within 20 s, or the connection closed first): the only failure
// worth another attempt.
inline constexpr int kDaemonAway = 0x6461;  // "da"

// The body of `voro mcp-call`: an error only when the request cannot be read.
Status dispatch_tool_call(const std::filesystem::path& program);
// The body of `voro mcp-list`.
Status list_gateway_tools(const std::filesystem::path& program);
// The gateway's tool result for `name` with `arguments`, for this session
// and folder.
Result<nlohmann::ordered_json> gateway_call(const std::filesystem::path& program, std::string_view name,
                                            const nlohmann::ordered_json& arguments);

}  // namespace mcp
