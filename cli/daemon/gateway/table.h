// cli/daemon/gateway/table.h: the daemon's table of outside tool servers.
// Every configured server has one ServerEntry, shared by reference count with
// every thread that works on it; a removed or replaced entry lives on until
// its last holder lets it go. Each part of an entry has its own lock, and no
// two of them are ever held together; a list lock may be held while one
// entry lock is taken, never the other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/runtime/state.h"
#include "core/proto/mcp.h"

namespace gateway {

class ServerConnection;

struct ServerEntry {
  explicit ServerEntry(proto::McpServer r);

  std::mutex record_mu;
  proto::McpServer record;  // guarded by record_mu

  std::mutex connection_mu;
  std::shared_ptr<ServerConnection> connection;  // guarded by connection_mu

  std::mutex state_mu;
  proto::McpState state;  // guarded by state_mu

  std::mutex tools_mu;
  std::vector<nlohmann::ordered_json> tools;  // guarded by tools_mu; as the server listed them

  std::atomic<std::int64_t> last_use{0};  // wall-clock ms
  bool extension = false;
  std::mutex connect_mu;  // held for one whole start and handshake
};

using EntryHandle = std::shared_ptr<ServerEntry>;

struct GatewayTable {
  std::mutex servers_mu;
  std::vector<EntryHandle> servers;  // guarded by servers_mu; in servers.json order
  std::mutex extensions_mu;
  std::vector<EntryHandle> extensions;  // guarded by extensions_mu

  // The daemon, for broadcasts from background threads; set at load.
  std::mutex state_mu;
  std::weak_ptr<vorod::DaemonState> state;  // guarded by state_mu
};

// The daemon-wide table, created empty on first use.
GatewayTable& table();

// Every server entry, then every extension entry, each list copied under its
// own lock.
std::vector<EntryHandle> all_entries();
// The entry with that id in the servers' or the extensions' list; none when
// there is none.
EntryHandle server_by_id(const std::string& id);
EntryHandle extension_by_id(const std::string& id);
// Copies, each under the record lock.
proto::McpServer record_of(ServerEntry& entry);
std::string id_of(ServerEntry& entry);
std::vector<nlohmann::ordered_json> tools_of(ServerEntry& entry);
proto::McpState state_of(ServerEntry& entry);
// Sets the state and broadcasts the views.
void set_state(ServerEntry& entry, proto::McpState state);

// How clients see one server, and all of them in table order.
proto::McpServerView view(ServerEntry& entry);
std::vector<proto::McpServerView> server_views();
// Sends the views to the clients that follow events.
void broadcast_views();

// The tool a definition describes, as clients see it; none without a text name.
std::optional<proto::McpTool> tool_from_definition(const nlohmann::ordered_json& definition);

// Rewrites <home>/mcp/tools.json (id to tool list) through a temporary file;
// failures are ignored.
void save_tool_cache();

// The current wall-clock time in ms (0 before the epoch).
std::int64_t now_ms();

}  // namespace gateway
