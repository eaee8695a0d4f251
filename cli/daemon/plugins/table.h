// cli/daemon/plugins/table.h: the daemon's table of installed extensions and
// its file, <home>/plugins/plugins.json: one record per extension, in the
// order of the file (new installs at the end), each beside the manifest read
// from the extension's folder. Below the gateway: the gateway reads the
// table when it starts a host and answers the host's requests; what calls
// the gateway or the Central (load, install, removal) lives in
// cli/daemon/extensions/.
//
// One lock guards the table. It is held only while entries are looked up,
// changed or copied, never while files are written or clients are sent to.
// Lock order: the table, then the gateway's tables.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin/manifest.h"
#include "core/proto/market.h"
#include "core/proto/mcp.h"
#include "core/proto/record.h"
#include "core/result.h"

namespace proto {
struct SessionInfo;
}

namespace plugins {

// One installed extension as plugins.json holds it; field order is the key
// order written.
struct Record {
  std::string id;  // its folder under plugins/, its gateway entry, "plugin." + id in the vault
  std::string version;
  std::string digest;
  plugin::Grant granted;  // what the user granted at install: the only source of its rights
  bool enabled = true;
  std::vector<std::filesystem::path> projects;  // empty: every project
  bool dev = false;
  std::optional<std::filesystem::path> source;  // the folder it was installed from
  std::string wasm_sha256;
  std::string cwasm_sha256;
  std::string engine;
  std::optional<std::string> pending;  // a reviewed newer version that asks for more

  VORO_RECORD(Record) {
    v("id", id);
    v("version", version);
    v("digest", digest);
    v("granted", granted);
    v("enabled", enabled);
    v("projects", projects, proto::or_default);
    v("dev", dev, proto::or_default);
    v("source", source);
    v("wasm_sha256", wasm_sha256);
    v("cwasm_sha256", cwasm_sha256);
    v("engine", engine);
    v("pending", pending);
  }
};

// One entry of the table.
struct InstalledPlugin {
  Record record;
  plugin::Manifest manifest;  // as read from the extension's folder
};

// <home>/plugins.
std::filesystem::path dir();

// The records of plugins.json's text; an error when it is not a JSON array
// of valid records with nothing but white space after it.
Result<std::vector<Record>> read_records(std::string_view text);
// The array, pretty-printed with two spaces; fails on a path that is not
// valid UTF-8.
Result<std::string> write_records(const std::vector<Record>& records);

// A copy of the entry with that id.
std::optional<InstalledPlugin> find(const std::string& id);
// Copies of all entries, in table order.
std::vector<InstalledPlugin> entries();
// Replaces the whole table.
void replace_all(std::vector<InstalledPlugin> entries);
// Drops every entry of the entry's id and appends it at the end.
void put(InstalledPlugin entry);
// Drops every entry with that id; whether there was one.
bool remove(const std::string& id);
// Applies `change` to the entry with that id under the lock; a copy of the
// changed entry, or none when no entry has that id or `change` said false.
std::optional<InstalledPlugin> change(const std::string& id, const std::function<bool(InstalledPlugin&)>& change);
// Calls `read` with the entries under the lock: for builds that must see one
// state of the table (the lists for clients and the Store).
void read_locked(const std::function<void(const std::vector<InstalledPlugin>&)>& read);

// Writes plugins.json from the table; "Could not save the list of
// extensions: <error>" on failure.
Status save();

// The gateway's record of the extension's tool server: its id, its shown
// name, its folders and its switch; nothing else.
proto::McpServer server_record(const InstalledPlugin& entry);
// The Store's row of an installed extension ("plugin/" + id).
market::Installed listing(const InstalledPlugin& entry);
std::vector<market::Installed> listings();

// Whether the session belongs to the asked project: none asked, the same
// bytes, the same components, or the same folder once both resolve.
bool same_folder(const std::optional<std::string>& asked, const proto::SessionInfo& session);
// The agent record an extension sees of a session.
nlohmann::ordered_json agent_record(const proto::SessionInfo& session);
// The sessions an extension may see among `sessions`, for the asked project:
// its switch on, the session's project one of its folders (or it lists none).
nlohmann::ordered_json fleet_agents(const InstalledPlugin& entry, const std::vector<proto::SessionInfo>& sessions,
                                    const std::optional<std::string>& asked);

// voro-plugin-host in the folder of the real path (links resolved) of the
// running executable; an error when either cannot be found.
Result<std::filesystem::path> host_program();
// The same beside `executable`.
Result<std::filesystem::path> host_program_beside(const std::filesystem::path& executable);

// Makes host_program() give `program` while the object lives, so that tests
// run a stand-in host without placing it beside their own executable.
class ScopedHostProgram {
 public:
  explicit ScopedHostProgram(std::filesystem::path program);
  ~ScopedHostProgram();
  ScopedHostProgram(const ScopedHostProgram&) = delete;
  ScopedHostProgram& operator=(const ScopedHostProgram&) = delete;
};

}  // namespace plugins

VORO_EXTERN_CODEC(plugins::Record);
