// cli/daemon/gateway/registry.h: the user's list of outside tool servers as
// the daemon keeps it: loaded from servers.json at start (keys that look
// secret moved into the vault on the way), changed by the user's requests,
// and every server process stopped when the daemon exits.
//
// servers.json that exists but cannot be read is set aside as
// servers.json.bad-<unix ms> and the daemon goes on with an empty list, so a
// later save never overwrites what the user had.
#pragma once

#include <optional>
#include <string>

#include "cli/daemon/runtime/state.h"
#include "core/proto/mcp.h"
#include "core/result.h"

namespace gateway {

// Start-up step after the saved state: the list, the key pass, the table and
// the "mcp-idle" thread.
void load_servers(const vorod::StateHandle& state);
// Stops every server process; on both exit paths.
void stop_all_servers();

// Adds the record, or changes the server of its id; the error is the
// translated text for the user.
Status add_server(const vorod::StateHandle& state, proto::McpServer record);
// Removes the server and its vault items; an unknown id does nothing.
void remove_server(const std::string& id);
// Stops the server and, when it is enabled, starts it again in the background.
void reconnect_server(const vorod::StateHandle& state, const std::string& id);
// Stops the server and marks it as waiting for the user's sign-in.
void mark_needs_login(const std::string& id);
// A copy of the record of the server `id`; none when there is no such server.
std::optional<proto::McpServer> server_by_name(const std::string& id);
// Servers waiting for review that never listed their tools, started in the
// background when a client lists the servers.
void start_idle_servers(const vorod::StateHandle& state);

// Moves every value of `env` and `headers` that looks secret (and every name
// in `stored`) into the vault entry "mcp.<id>" of `folder`, leaving only the
// names in `stored`. True when the entry was rewritten.
Result<bool> move_keys_to_vault(proto::McpServer& record, const std::optional<proto::McpServer>& previous,
                                const std::filesystem::path& folder);

}  // namespace gateway
