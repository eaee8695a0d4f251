/*
 * Keeps the shared entries of servers and extensions and hands out copies of their parts, each
 * read under that part's own lock. Callers get handles from the lists, then ask for the record,
 * tools or state one at a time. A state change goes through set_state, which afterwards calls
 * broadcast_views; that builds one view per server and sends them if the daemon state is still
 * alive. Extensions can be looked up and listed, but appear neither in the views nor in the tool
 * cache.
 */
#include "cli/daemon/gateway/table.h"

#include <chrono>
#include <map>

#include <nlohmann/json.hpp>

#include "cli/daemon/runtime/broadcast.h"
#include "core/json.h"
#include "core/mcp/servers.h"
#include "core/mcp/tokens.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/versioned.h"

namespace gateway {

using Json = nlohmann::ordered_json;

namespace {

// Holds the list lock while id_of takes each entry's record lock in turn, so a caller must hold
// neither. The handle returned is a reference of its own and keeps the entry alive even if it
// leaves the list afterwards.
EntryHandle find_by_id(std::mutex& mu, const std::vector<EntryHandle>& list, const std::string& id) {
  std::lock_guard<std::mutex> lock(mu);
  for (const EntryHandle& e : list) {
    if (id_of(*e) == id) return e;
  }
  return nullptr;
}

}  // namespace

ServerEntry::ServerEntry(proto::McpServer r) : record(std::move(r)), state(proto::McpState::Off{}) {}

GatewayTable& table() {
  static GatewayTable* t = new GatewayTable();  // never destroyed: detached threads use it until exit
  return *t;
}

// The two locks are taken one after the other, so the result is not one snapshot: the servers may
// change while the extensions are copied.
std::vector<EntryHandle> all_entries() {
  GatewayTable& t = table();
  std::vector<EntryHandle> all;
  {
    std::lock_guard<std::mutex> lock(t.servers_mu);
    all = t.servers;
  }
  std::lock_guard<std::mutex> lock(t.extensions_mu);
  all.insert(all.end(), t.extensions.begin(), t.extensions.end());
  return all;
}

EntryHandle server_by_id(const std::string& id) {
  GatewayTable& t = table();
  return find_by_id(t.servers_mu, t.servers, id);
}

EntryHandle extension_by_id(const std::string& id) {
  GatewayTable& t = table();
  return find_by_id(t.extensions_mu, t.extensions, id);
}

proto::McpServer record_of(ServerEntry& entry) {
  std::lock_guard<std::mutex> lock(entry.record_mu);
  return entry.record;
}

std::string id_of(ServerEntry& entry) {
  std::lock_guard<std::mutex> lock(entry.record_mu);
  return entry.record.id;
}

std::vector<Json> tools_of(ServerEntry& entry) {
  std::lock_guard<std::mutex> lock(entry.tools_mu);
  return entry.tools;
}

proto::McpState state_of(ServerEntry& entry) {
  std::lock_guard<std::mutex> lock(entry.state_mu);
  return entry.state;
}

// The state lock ends before the broadcast, because building the views calls state_of, which would
// deadlock on the same mutex. For the same reason a caller must not hold the servers' list lock.
void set_state(ServerEntry& entry, proto::McpState state) {
  {
    std::lock_guard<std::mutex> lock(entry.state_mu);
    entry.state = std::move(state);
  }
  broadcast_views();
}

std::optional<proto::McpTool> tool_from_definition(const Json& definition) {
  if (!definition.is_object()) return std::nullopt;
  auto name = definition.find("name");
  if (name == definition.end() || !name->is_string()) return std::nullopt;
  proto::McpTool tool;
  tool.name = name->get<std::string>();
  auto description = definition.find("description");
  if (description != definition.end() && description->is_string()) {
    tool.description = proto::first_line(description->get_ref<const std::string&>(), 200);
  }
  auto annotations = definition.find("annotations");
  tool.hints = proto::Hints::from_annotations(annotations != definition.end() ? &*annotations : nullptr);
  return tool;
}

// The parts are copied one after another, so a view may pair an older tool list with a newer
// state. A definition without a text name is passed to the token count but gets no entry in
// `tools`.
proto::McpServerView view(ServerEntry& entry) {
  proto::McpServerView v;
  v.server = record_of(entry);
  std::vector<Json> tools = tools_of(entry);
  v.tokens = static_cast<std::uint32_t>(market::tool_tokens(tools, v.server.disabled_tools));
  v.state = state_of(entry);
  for (const Json& t : tools) {
    if (std::optional<proto::McpTool> tool = tool_from_definition(t)) v.tools.push_back(std::move(*tool));
  }
  return v;
}

std::vector<proto::McpServerView> server_views() {
  GatewayTable& t = table();
  std::lock_guard<std::mutex> lock(t.servers_mu);
  std::vector<proto::McpServerView> views;
  views.reserve(t.servers.size());
  for (const EntryHandle& e : t.servers) views.push_back(view(*e));
  return views;
}

void broadcast_views() {
  // The strong reference keeps the daemon state alive during the broadcast. It is null before load
  // or once the daemon state is gone, and then nothing is sent.
  std::shared_ptr<vorod::DaemonState> state;
  {
    GatewayTable& t = table();
    std::lock_guard<std::mutex> lock(t.state_mu);
    state = t.state.lock();
  }
  if (!state) return;
  vorod::broadcast(*state, proto::ServerMsg::McpServers{server_views()}, true);
}

void save_tool_cache() {
  // The cache is built under the list lock but written after it is released, so a slow disk holds
  // up no one who needs the list.
  Json cache = Json::object();
  {
    GatewayTable& t = table();
    std::lock_guard<std::mutex> lock(t.servers_mu);
    for (const EntryHandle& e : t.servers) {
      std::vector<Json> tools = tools_of(*e);
      cache[id_of(*e)] = Json(tools);
    }
  }
  (void)versioned::write_atomic(mcp::dir() / "tools.json", json::dump(cache, json::Layout::Compact));
}

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace gateway
