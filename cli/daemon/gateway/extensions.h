// cli/daemon/gateway/extensions.h: extensions served as tool servers. Each
// installed extension runs in its own `voro-plugin-host serve` process,
// started on first use like any server; agents call its tools, the extension
// subsystem sends it its commands, events and panel requests, and the host
// asks the daemon for three services on the same pipe: an outbound HTTP
// request (voro/http), the list of agents (voro/fleet) and a notification
// to the user (voro/notify).
//
// A host that does not answer within its deadline is killed; the next call
// starts a fresh one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/gateway/table.h"
#include "core/result.h"

namespace plugins {
struct InstalledPlugin;
}

namespace gateway {

class ServerConnection;

// Registers the gateway entry of an extension (id = its name). Without
// `replace` an existing entry takes the new record and tools in place, and
// its host stops in the background when the record is turned off; with it
// a new entry takes the place and the old one stops in the background.
// Never starts a host.
void start_extension_server(proto::McpServer record, std::vector<nlohmann::ordered_json> tools, bool replace);

// Takes the extension's entry out of the gateway and stops its host in the
// background; whether there was one.
bool remove_extension_server(const std::string& id);

// Forgets the recent notifications of a removed extension.
void forget_notices(const std::string& id);

// The state of the extension entry with that id; Off when there is none.
proto::McpState server_state(const std::string& id);

// One request to the extension's host, started when needed; waits
// `limit_seconds` + 5 s for the answer, which comes back masked.
Result<nlohmann::ordered_json> call_extension(const vorod::StateHandle& state, const std::string& id,
                                              const std::string& method, const nlohmann::ordered_json& params,
                                              int limit_seconds);

// Kills the host whose `connection` missed its deadline, when it is still
// the entry's; the next call starts a new one.
void drop_stuck_extension(ServerEntry& entry, const std::shared_ptr<ServerConnection>& connection);

// Starts the host of an extension entry and writes its boot record.
Result<std::shared_ptr<ServerConnection>> start_extension_process(const EntryHandle& entry);

// Answers one "voro/" request of a host on its standard input.
void answer_host_request(const vorod::StateHandle& state, const EntryHandle& entry,
                         const std::shared_ptr<ServerConnection>& connection, const nlohmann::ordered_json& request);
// The same on a thread of its own, with the daemon the gateway was loaded for.
void answer_host_request_in_background(const EntryHandle& entry, const std::shared_ptr<ServerConnection>& connection,
                                       const nlohmann::ordered_json& request);

// The three services, each by what the user granted at install (never by
// the manifest in the folder, which may have been edited since). Each gives
// its result or the error text the host gets.
Result<nlohmann::ordered_json> host_http(const plugins::InstalledPlugin& extension, const nlohmann::ordered_json& params);
Result<nlohmann::ordered_json> host_fleet(vorod::DaemonState& state, const plugins::InstalledPlugin& extension,
                                          const nlohmann::ordered_json& params);
// `now`: wall-clock ms, for the limit of six notifications an hour.
Result<nlohmann::ordered_json> host_notify(vorod::DaemonState& state, const plugins::InstalledPlugin& extension,
                                           const nlohmann::ordered_json& params, std::int64_t now);

}  // namespace gateway
