// core/mcp/servers.h: the user's outside tool servers and the naming rules
// around tool servers. The list lives in <home>/mcp/servers.json (one
// {"servers": [...]} object, two-space indented); this folder also holds the
// gateway's `generation` and `tools.json`. Free functions without state or
// locks: two saves at once are both complete files, and the later wins.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/mcp.h"
#include "core/result.h"

namespace mcp {

// <VORO_HOME or the default home>/mcp; creates nothing.
std::filesystem::path dir();
// dir()/servers.json.
std::filesystem::path servers_path();

// The stored list; an empty list when the file does not exist. A file that
// cannot be read or parsed (not JSON, a key given twice) is an error naming
// the file, so that the caller can set it aside instead of overwriting it
// with a list that lost its servers. A server record that does not read (no
// "id" or "name") is left out alone and counted in `left_out`.
Result<std::vector<proto::McpServer>> load_servers(std::size_t* left_out = nullptr);
// Replaces servers.json (0600, in a 0700 folder made when missing) through a
// temporary file that reaches the disk before the rename.
Status save_servers(const std::vector<proto::McpServer>& servers);

// An identifier for a new server named `name`: the letters and digits of its
// slug (at most 20), "mcp" when none, "voromcp"/"projectmcp" for those two
// words, with 2, 3, ... appended while it is among `taken`.
std::string unique_server_id(std::string_view name, const std::vector<std::string>& taken);

// Whether an environment variable name looks like it holds a secret (TOKEN,
// KEY, SECRET, PASSWORD, PASS, AUTH, CREDENTIAL, COOKIE, any case).
bool is_secret_env_name(std::string_view name);

// One character per character of `text`: ASCII letters, digits, "-" and "_"
// kept, accented Latin letters folded to their base letter, the rest "_".
std::string sanitize_name(std::string_view text);

// "<server>__<tool>", both sanitized; past 53 characters its first 47, "_"
// and the low 20 bits of the FNV-1a hash of the whole name in 5 hex digits.
std::string tool_name(std::string_view server, std::string_view tool);

// Whether a "voro_" tool is served by the daemon's gateway rather than by the
// tool server's own handlers.
bool is_gateway_tool(std::string_view name);

}  // namespace mcp
