/*
 * Keeps the user's servers in step across three places: the shared table, servers.json and the
 * vault. At start the records are read, their secret values moved out, and the finished entries
 * put into the table together with their cached tool lists. Adding or removing a server edits the
 * table under servers_mu and copies the records out, and the file is written from that copy after
 * the lock is released. Cached tools and client views follow the saved list, and connections are
 * started in the background.
 */
#include "cli/daemon/gateway/registry.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/daemon/gateway/connection.h"
#include "cli/daemon/gateway/generation.h"
#include "cli/daemon/gateway/table.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/mcp/servers.h"
#include "core/proto/text.h"
#include "core/vault/index.h"
#include "core/vault/store.h"
#include "core/versioned.h"

namespace gateway {
namespace {

using Json = nlohmann::ordered_json;

bool blank(std::string_view value) { return proto::trim(value).empty(); }

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The value is put to the same test as the name, so a pair also counts when its value reads like
// the name of a secret.
bool looks_secret(const std::string& name, const std::string& value) {
  return mcp::is_secret_env_name(name) || mcp::is_secret_env_name(value);
}

// The pairs of env and headers that the key pass would move.
std::size_t keys_to_move(const proto::McpServer& record) {
  // Names already in `stored` are not counted, so the number logged at the end of the key pass is
  // of newly moved pairs.
  std::size_t count = 0;
  for (const auto* map : {&record.env, &record.headers}) {
    for (const auto& [name, value] : *map) {
      if (!blank(value) && looks_secret(name, value) && !contains(record.stored, name)) ++count;
    }
  }
  return count;
}

// The tool lists last fetched from each server, by server id. A damaged
// file is set aside and logged; the lists are fetched again.
std::map<std::string, std::vector<Json>> load_tool_cache() {
  std::map<std::string, std::vector<Json>> cache;
  const std::filesystem::path file = mcp::dir() / "tools.json";
  Result<std::optional<std::string>> text = versioned::read_file(file);
  // A read that succeeds but yields no text is not damage: the cache starts empty and nothing is
  // logged or set aside.
  if (text && !*text) return cache;
  std::string reason;
  if (!text) {
    reason = text.error().text();
  } else if (Result<Json> parsed = json::parse(**text); !parsed) {
    reason = parsed.error().text();
  } else if (!parsed->is_object()) {
    reason = "it holds no JSON object";
  } else {
    // A server's list that is no list is left out alone: fetched again.
    std::size_t left_out = 0;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) {
      if (!it.value().is_array()) {
        ++left_out;
        continue;
      }
      cache[it.key()] = std::vector<Json>(it.value().begin(), it.value().end());
    }
    if (left_out == 0) return cache;
    // With three servers of which one holds null, cache has 2 lists and left_out is 1: the good
    // lists are used and the file is only copied. When no list survives, control falls through to
    // put_aside instead. An empty object never gets here, since left_out is then 0.
    if (!cache.empty()) {
      std::optional<std::filesystem::path> copy = versioned::keep_copy(file);
      vorod::log("mcp: " + file.string() + ": the tools of " + std::to_string(left_out) +
                 " server(s) were no list and are fetched again" +
                 (copy ? "; the whole file is kept as " + copy->filename().string() : ""));
      return cache;
    }
    reason = "no server's tools are a list";
  }
  vorod::log("mcp: " + versioned::put_aside(file, reason));
  return cache;
}

// The list; a file that cannot be read is set aside and the list is empty.
std::vector<proto::McpServer> read_servers() {
  std::size_t left_out = 0;
  Result<std::vector<proto::McpServer>> loaded = mcp::load_servers(&left_out);
  const std::filesystem::path file = mcp::servers_path();
  if (loaded && left_out > 0) {
    // The servers left out stay at hand in a copy; a later save drops them.
    std::optional<std::filesystem::path> copy = versioned::keep_copy(file);
    vorod::log("mcp: " + file.string() + ": " + std::to_string(left_out) +
               " server(s) that could not be read were left out" +
               (copy ? "; the whole file is kept as " + copy->filename().string() : ""));
  }
  if (loaded) return std::move(*loaded);
  // The time in the name keeps files set aside at different moments apart. A rename that fails is
  // reported through ec rather than thrown, so it changes just the log line and the daemon still
  // starts with an empty list.
  const std::filesystem::path aside = file.string() + ".bad-" + std::to_string(now_ms());
  std::error_code ec;
  std::filesystem::rename(file, aside, ec);
  vorod::log("mcp: " + loaded.error().text() + (ec ? "; could not set it aside: " + ec.message()
                                                      : "; set aside as " + aside.filename().string()));
  return {};
}

// Keys moved out of the records read at start; the file is rewritten only
// when something moved.
void key_pass(std::vector<proto::McpServer>& records) {
  std::size_t total = 0;
  for (proto::McpServer& record : records) {
    // Counted before the move, because the move takes these pairs out of the record and nothing
    // would be left to count.
    const std::size_t count = keys_to_move(record);
    if (count == 0) continue;
    // The second argument is a copy of the record made before the call changes it. Its stored
    // names are all still in the record, so none is taken for one the user dropped.
    Result<bool> moved = move_keys_to_vault(record, record, vault::secrets_dir());
    if (!moved) {
      vorod::log("mcp: could not move the keys out of servers.json: " + moved.error().text());
      return;
    }
    total += count;
  }
  if (total == 0) return;
  if (Status saved = mcp::save_servers(records); !saved) {
    vorod::log("mcp: keys moved, but could not rewrite servers.json: " + saved.error().text());
  } else {
    vorod::log("mcp: " + std::to_string(total) + " key(s) moved from servers.json to the secrets vault");
  }
}

// Compares what a connection is made from. Fields left out, such as `name` and `enabled`, can
// change without the entry being replaced. Secret values are not in the record, so a changed one
// does not show here; add_server checks for that separately.
bool same_connection(const proto::McpServer& a, const proto::McpServer& b) {
  return a.command == b.command && a.args == b.args && a.env == b.env && a.url == b.url && a.headers == b.headers &&
         a.stored == b.stored && a.oauth == b.oauth;
}

// Callers hold servers_mu, so the copies form one consistent list that can be saved after the lock
// is gone.
std::vector<proto::McpServer> records_of(const std::vector<EntryHandle>& entries) {
  std::vector<proto::McpServer> records;
  for (const EntryHandle& e : entries) records.push_back(record_of(*e));
  return records;
}

// The host of a url (after "://", up to the path), without user and port.
std::string url_host(std::string_view url) {
  std::size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view rest = url.substr(start + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string host;
  // An IPv6 address has colons of its own, so it ends at the bracket and not at the first colon:
  // "[::1]:8080" has its ']' at index 4, and the 3 characters from index 1 are "::1".
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    host = std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else {
    host = std::string(rest.substr(0, rest.find(':')));
  }
  // Lower case lets add_server compare the host with "localhost" however the user typed it.
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return host;
}

}  // namespace

// Starts from what the vault already holds, adds the new values, then trims both sides until the
// vault entry and `record.stored` list the same names. Say TOKEN looks secret, env is {TOKEN,
// MODE}, stored is [OLD], and the vault and the previous record both have OLD and GONE. Afterwards
// env is {MODE}, stored is [OLD, TOKEN], the vault holds OLD and TOKEN, and the result is true.
Result<bool> move_keys_to_vault(proto::McpServer& record, const std::optional<proto::McpServer>& previous,
                                const std::filesystem::path& folder) {
  const std::string item = "mcp." + record.id;
  if (!vault::is_valid_name(item)) return Error("invalid secret name: " + item);
  Result<vault::Map> loaded = vault::load(folder, item);
  if (!loaded) return std::move(loaded).error();
  vault::Map map = *loaded;
  const vault::Map before = map;
  for (auto* pairs : {&record.env, &record.headers}) {
    for (const auto& [name, value] : *pairs) {
      // A blank value under a stored name means "keep what the vault has": it does not overwrite
      // the old value, and the pair is still removed from the record below.
      if (!(contains(record.stored, name) || looks_secret(name, value)) || blank(value)) continue;
      if (!contains(record.stored, name)) record.stored.push_back(name);
      map[name] = value;
    }
  }
  for (auto* pairs : {&record.env, &record.headers}) {
    // Runs after `stored` is complete, so a name found secret in one of the two maps also leaves
    // the other. Erasing inside the loop above would invalidate the iterator it is using.
    std::erase_if(*pairs, [&](const auto& pair) { return contains(record.stored, pair.first); });
  }
  if (previous) {
    for (const std::string& name : previous->stored) {
      if (!contains(record.stored, name)) map.erase(name);
    }
  }
  // Drops vault values the record no longer names, even when there is no previous record to
  // compare with.
  std::erase_if(map, [&](const auto& pair) { return !contains(record.stored, pair.first); });
  // A name without a value in the vault would promise a key that cannot be supplied, so it leaves
  // the list.
  std::erase_if(record.stored, [&](const std::string& name) { return !map.contains(name); });
  // False speaks of the vault entry alone; the record may have changed all the same.
  if (map == before) return false;
  VORO_TRY_STATUS(vault::store(folder, item, map));
  return true;
}

// The key pass comes before the entries are built, so the table receives records already stripped
// of their secret values, and before vault::refresh, so the moved values are in the vault by then.
// The table gets the whole list in one assignment, and the upkeep thread starts after that.
void load_servers(const vorod::StateHandle& state) {
  GatewayTable& t = table();
  {
    std::lock_guard<std::mutex> lock(t.state_mu);
    t.state = state;
  }
  std::map<std::string, std::vector<Json>> cache = load_tool_cache();
  std::vector<proto::McpServer> records = read_servers();
  key_pass(records);
  vault::refresh();
  std::vector<EntryHandle> entries;
  for (proto::McpServer& record : records) {
    auto entry = std::make_shared<ServerEntry>(std::move(record));
    if (auto cached = cache.find(entry->record.id); cached != cache.end()) entry->tools = cached->second;
    entries.push_back(std::move(entry));
  }
  {
    std::lock_guard<std::mutex> lock(t.servers_mu);
    t.servers = std::move(entries);
  }
  (void)vorod::start_detached("mcp-idle", [state] { upkeep_loop(state); });
}

void stop_all_servers() {
  for (const EntryHandle& entry : all_entries()) stop(*entry);
}

// Checks the input first, so a bad command or address is refused before the table, the vault or
// the file is touched. A known id is then updated in place or given a new entry, and an unknown
// one is appended.
Status add_server(const vorod::StateHandle& state, proto::McpServer record) {
  record.name = std::string(proto::trim(record.name));
  record.command = std::string(proto::trim(record.command));
  if (record.url) {
    record.url = std::string(proto::trim(*record.url));
    // An address of nothing but spaces counts as none, so the record is judged by its command.
    if (record.url->empty()) record.url.reset();
  }
  if (!record.url && record.command.empty()) {
    return Error(i18n::tr("Enter the command that starts the server or its address."));
  }
  if (record.url) {
    const std::string host = url_host(*record.url);
    const bool local = host == "localhost" || host == "127.0.0.1" || host == "::1";
    if (!record.url->starts_with("https://") && !(record.url->starts_with("http://") && local)) {
      return Error(i18n::tr("The address must start with https:// (or http:// on a local server)."));
    }
  }
  std::vector<std::string> taken;
  GatewayTable& t = table();
  {
    // The extension ids are collected and this lock released before servers_mu is taken, so the
    // two are not held together here.
    std::lock_guard<std::mutex> lock(t.extensions_mu);
    for (const EntryHandle& e : t.extensions) taken.push_back(id_of(*e));
  }
  EntryHandle entry;
  std::vector<proto::McpServer> records;
  bool rewrote = false;
  {
    std::lock_guard<std::mutex> lock(t.servers_mu);
    // The id "project" is treated like a missing one. The new id is chosen under the lock that
    // also covers the insertion, so two requests at once cannot end up with the same id.
    if (blank(record.id) || record.id == "project") {
      std::vector<std::string> ids;
      for (const EntryHandle& e : t.servers) ids.push_back(id_of(*e));
      ids.insert(ids.end(), taken.begin(), taken.end());
      record.id = mcp::unique_server_id(record.name.empty() ? "mcp" : record.name, ids);
    }
    if (record.name.empty()) record.name = record.id;
    auto existing = std::find_if(t.servers.begin(), t.servers.end(),
                                 [&](const EntryHandle& e) { return id_of(*e) == record.id; });
    std::optional<proto::McpServer> previous;
    if (existing != t.servers.end()) previous = record_of(**existing);
    // Done before the table changes: when the vault fails, the old entry stays as it was and keeps
    // running.
    Result<bool> moved = move_keys_to_vault(record, previous, vault::secrets_dir());
    if (!moved) {
      return Error(i18n::tr("Could not store the keys in the vault: %{error}", {{"error", moved.error().text()}}));
    }
    rewrote = *moved;
    // `rewrote` is needed beside the comparison: a new value for a stored TOKEN leaves both
    // records with just the name, and only the rewritten vault entry shows that the server must
    // start again. `previous` is set whenever `existing` was found, so it can be dereferenced.
    if (existing != t.servers.end() && !rewrote && same_connection(record, *previous)) {
      entry = *existing;
      std::lock_guard<std::mutex> record_lock(entry->record_mu);
      entry->record = record;
    } else if (existing != t.servers.end()) {
      // Changed connection details get a fresh entry. The extra handle keeps the old one alive
      // after its place in the table is overwritten, until the background stop is done with it.
      EntryHandle old = *existing;
      entry = std::make_shared<ServerEntry>(record);
      *existing = entry;
      stop_in_background(old);
    } else {
      entry = std::make_shared<ServerEntry>(record);
      t.servers.push_back(entry);
    }
    records = records_of(t.servers);
  }
  // Comes before the save, so a server the user switched off is stopped even when the file cannot
  // be written.
  if (!record.enabled) stop(*entry);
  if (Status saved = mcp::save_servers(records); !saved) {
    return Error(i18n::tr("Could not save the server list: %{error}", {{"error", saved.error().text()}}));
  }
  if (rewrote) vault::refresh();
  save_tool_cache();
  (void)bump_generation();
  broadcast_views();
  // An entry kept in place may still be connected and is then left alone.
  if (record.enabled && !live_connection(*entry)) connect_in_background(state, entry);
  return {};
}

// A failed save or a failed vault deletion is logged and the rest goes on, because the server has
// already left the table.
void remove_server(const std::string& id) {
  GatewayTable& t = table();
  EntryHandle removed;
  std::vector<proto::McpServer> records;
  {
    std::lock_guard<std::mutex> lock(t.servers_mu);
    auto found =
        std::find_if(t.servers.begin(), t.servers.end(), [&](const EntryHandle& e) { return id_of(*e) == id; });
    if (found == t.servers.end()) return;
    removed = *found;
    t.servers.erase(found);
    records = records_of(t.servers);
  }
  // `removed` still owns the entry, so it outlives its erased place in the list, and the lock is
  // no longer held.
  stop_in_background(removed);
  if (Status saved = mcp::save_servers(records); !saved) {
    vorod::log("mcp: could not save servers.json: " + saved.error().text());
  }
  for (const std::string& item : {"mcp." + id, "mcp." + id + ".oauth"}) {
    if (!vault::is_valid_name(item)) continue;
    if (Status gone = vault::remove_file(vault::secrets_dir(), item); !gone) {
      vorod::log("mcp: could not delete " + item + ": " + gone.error().text());
    }
  }
  vault::refresh();
  save_tool_cache();
  (void)bump_generation();
  broadcast_views();
}

// The old connection is stopped on this thread before the new one is begun. `enabled` is read
// after the stop, so a server switched off by then stays off.
void reconnect_server(const vorod::StateHandle& state, const std::string& id) {
  EntryHandle entry = server_by_id(id);
  if (!entry) return;
  stop(*entry);
  broadcast_views();
  if (record_of(*entry).enabled) connect_in_background(state, entry);
}

void mark_needs_login(const std::string& id) {
  EntryHandle entry = server_by_id(id);
  if (!entry) return;
  {
    std::lock_guard<std::mutex> lock(entry->connection_mu);
    // The pointer is moved out under the lock, so whoever takes connection_mu next finds no
    // connection rather than one being closed.
    if (std::shared_ptr<ServerConnection> c = std::move(entry->connection)) c->close();
  }
  set_state(*entry, proto::McpState{proto::McpState::NeedsLogin{}});
}

std::optional<proto::McpServer> server_by_name(const std::string& id) {
  EntryHandle entry = server_by_id(id);
  if (!entry) return std::nullopt;
  return record_of(*entry);
}

void start_idle_servers(const vorod::StateHandle& state) {
  std::vector<EntryHandle> entries;
  {
    GatewayTable& t = table();
    std::lock_guard<std::mutex> lock(t.servers_mu);
    // The handles are copied so that servers_mu is free while the servers are examined and
    // started.
    entries = t.servers;
  }
  for (const EntryHandle& entry : entries) {
    const proto::McpServer record = record_of(*entry);
    if (!record.review || !record.enabled) continue;
    if (!tools_of(*entry).empty()) continue;
    {
      // Testing and setting the state under one lock makes a server start once: of two clients
      // listing at the same moment, the first turns Off into Starting and the second sees that and
      // moves on.
      std::lock_guard<std::mutex> lock(entry->state_mu);
      if (!entry->state.is<proto::McpState::Off>()) continue;
      entry->state = proto::McpState{proto::McpState::Starting{}};
    }
    connect_in_background(state, entry);
  }
}

}  // namespace gateway
