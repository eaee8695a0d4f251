/*
 * Keeps the installed extensions in one process-wide vector behind a mutex, and derives the file
 * text, the Store rows and the agent records from it. Lookups copy entries out while the lock is
 * held, so callers keep no reference into the vector. Edits go through put, remove, change or
 * replace_all and stay in memory until save writes them. The mutex is not recursive: a callback
 * given to change or read_locked must not call a function here that takes the lock again. The last
 * part finds the host executable, with an override kept in the same table.
 */
#include "cli/daemon/plugins/table.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/permission/scope.h"
#include "core/proto/codec.h"
#include "core/proto/session.h"
#include "core/versioned.h"

VORO_CODEC(plugins::Record);

namespace plugins {
namespace {

namespace fs = std::filesystem;

struct Table {
  std::mutex mu;
  std::vector<InstalledPlugin> installed;  // guarded by mu
  std::optional<fs::path> host_override;   // guarded by mu
};

Table& table() {
  static Table* t = new Table();  // never destroyed: host request threads may outlive main
  return *t;
}

// "NeedsInput" → "needs_input", "Claude" → "claude".
std::string word_of(std::string_view name, bool split) {
  // With `split`, each capital after the first character starts a new word: "NeedsInput" gives
  // "n", "eeds", then "_i" and "nput". The empty check keeps a leading capital from producing
  // "_needs_input".
  std::string out;
  for (char c : name) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      if (split && !out.empty()) out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

// A trailing or doubled separator makes no difference.
bool same_components(const fs::path& a, const fs::path& b) {
  // The added separator makes "/a/b" and "/a//b/" both normalize to "/a/b/". The comparison works
  // on text alone, so symbolic links are not followed here.
  return fs::path(a.string() + "/").lexically_normal() == fs::path(b.string() + "/").lexically_normal();
}

}  // namespace

fs::path dir() { return paths::voro_home() / "plugins"; }

Result<std::vector<Record>> read_records(std::string_view text) {
  return proto::from_json_text<std::vector<Record>>(text);
}

Result<std::string> write_records(const std::vector<Record>& records) {
  return proto::to_json_text(records, json::Layout::Indented);
}

std::optional<InstalledPlugin> find(const std::string& id) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  for (const InstalledPlugin& e : t.installed) {
    // The copy is made before the lock guard is destroyed, so it cannot see a half-made change.
    if (e.record.id == id) return e;
  }
  return std::nullopt;
}

std::vector<InstalledPlugin> entries() {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.installed;
}

void replace_all(std::vector<InstalledPlugin> entries) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.installed = std::move(entries);
}

void put(InstalledPlugin entry) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  // The move has to come after this step, because the predicate still reads the id from `entry`.
  // Replacing an extension also moves it to the end of the table, and so to the end of the saved
  // file.
  std::erase_if(t.installed, [&](const InstalledPlugin& e) { return e.record.id == entry.record.id; });
  t.installed.push_back(std::move(entry));
}

bool remove(const std::string& id) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  return std::erase_if(t.installed, [&](const InstalledPlugin& e) { return e.record.id == id; }) > 0;
}

std::optional<InstalledPlugin> change(const std::string& id, const std::function<bool(InstalledPlugin&)>& change) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  for (InstalledPlugin& e : t.installed) {
    if (e.record.id != id) continue;
    // This calls the parameter, which hides the function of the same name. A false result rolls
    // nothing back, so a callback should decide before it edits the entry.
    if (!change(e)) return std::nullopt;
    return e;
  }
  return std::nullopt;
}

void read_locked(const std::function<void(const std::vector<InstalledPlugin>&)>& read) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  // The reference is valid only during the call; a callback that needs entries later must copy
  // them.
  read(t.installed);
}

Status save() {
  std::vector<Record> records;
  // Only the records are copied under the lock. Encoding and writing the file happen after it is
  // released, so slow storage does not hold up lookups.
  read_locked([&](const std::vector<InstalledPlugin>& all) {
    for (const InstalledPlugin& e : all) records.push_back(e.record);
  });
  auto failed = [](const std::string& e) {
    return Error(i18n::tr("Could not save the list of extensions: %{e}", {{"e", e}}));
  };
  Result<std::string> text = write_records(records);
  if (!text) return failed(text.error().text());
  std::error_code ec;
  // A folder that already exists is no error here, so `ec` is set only when the folder cannot be
  // made or reached.
  fs::create_directories(dir(), ec);
  if (ec) return failed(dir().string() + ": " + ec.message());
  if (Status written = versioned::write_atomic(dir() / "plugins.json", *text + "\n"); !written) {
    return failed(written.error().text());
  }
  return Status();
}

proto::McpServer server_record(const InstalledPlugin& entry) {
  proto::McpServer server;
  server.id = entry.record.id;
  server.name = entry.manifest.name;
  server.projects = entry.record.projects;
  server.enabled = entry.record.enabled;
  return server;
}

market::Installed listing(const InstalledPlugin& entry) {
  market::Installed row;
  row.id = "plugin/" + entry.record.id;
  row.kind = market::Kind::Plugin;
  row.target = entry.manifest.name;
  row.version = entry.record.version;
  // `latest` stays unset unless a newer version is pending.
  if (entry.record.pending) row.latest = entry.record.pending;
  row.projects = entry.record.projects;
  return row;
}

std::vector<market::Installed> listings() {
  std::vector<market::Installed> rows;
  read_locked([&](const std::vector<InstalledPlugin>& all) {
    for (const InstalledPlugin& e : all) rows.push_back(listing(e));
  });
  return rows;
}

// The checks run from cheapest to dearest: equal bytes, equal components, and only then the file
// system, which is needed to match a symbolic link with its target.
bool same_folder(const std::optional<std::string>& asked, const proto::SessionInfo& session) {
  if (!asked) return true;
  const std::string& project = session.project.native();
  if (*asked == project) return true;
  if (same_components(fs::path(*asked), session.project)) return true;
  std::error_code a_ec;
  std::error_code b_ec;
  const fs::path a = fs::canonical(*asked, a_ec);
  const fs::path b = fs::canonical(session.project, b_ec);
  // Both error codes must be clear, since a failed canonical returns an empty path and two
  // unresolvable folders would otherwise compare equal.
  return !a_ec && !b_ec && a == b;
}

nlohmann::ordered_json agent_record(const proto::SessionInfo& session) {
  // The branch reported by git wins; the worktree's branch is used only when git gives none. With
  // neither, the record still carries the "branch" key, as null.
  std::optional<std::string> branch;
  if (session.git && session.git->branch) {
    branch = session.git->branch;
  } else if (session.worktree) {
    branch = session.worktree->branch;
  }
  nlohmann::ordered_json record = {{"id", session.id.text()},
                                   {"name", session.display_name()},
                                   {"cli", word_of(proto::enum_name(session.agent.kind), false)},
                                   {"status", word_of(proto::enum_name(session.status), true)},
                                   {"project", session.project.string()},
                                   {"branch", nullptr}};
  if (branch) record["branch"] = *branch;
  return record;
}

nlohmann::ordered_json fleet_agents(const InstalledPlugin& entry, const std::vector<proto::SessionInfo>& sessions,
                                    const std::optional<std::string>& asked) {
  const proto::McpServer grant = server_record(entry);
  nlohmann::ordered_json agents = nlohmann::ordered_json::array();
  for (const proto::SessionInfo& info : sessions) {
    // The permission check comes first, so same_folder, which may touch the file system, runs only
    // for sessions the extension may see.
    if (!permission::path_allowed(grant, info.project.string(), std::nullopt)) continue;
    if (!same_folder(asked, info)) continue;
    agents.push_back(agent_record(info));
  }
  return agents;
}

Result<fs::path> host_program_beside(const fs::path& executable) {
  std::error_code ec;
  // Links are resolved before the parent is taken: if /usr/bin/voro links to /opt/voro/bin/voro,
  // the host is looked for in /opt/voro/bin.
  const fs::path real = fs::canonical(executable, ec);
  if (ec) return Error("could not resolve " + executable.string() + ": " + ec.message());
  fs::path host = real.parent_path() / "voro-plugin-host";
  if (!fs::is_regular_file(host, ec)) return Error(host.string() + " does not exist");
  return host;
}

Result<fs::path> host_program() {
  {
    // The inner block releases the lock before the file system is searched below.
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    if (t.host_override) return *t.host_override;
  }
  // On Linux this link leads to the executable of the running process, whatever the working
  // directory is.
  return host_program_beside("/proc/self/exe");
}

ScopedHostProgram::ScopedHostProgram(fs::path program) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  // There is one slot, not a stack: a second object replaces the first one's program, and
  // whichever is destroyed first clears the override for both. Their lifetimes should not overlap.
  t.host_override = std::move(program);
}

ScopedHostProgram::~ScopedHostProgram() {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.host_override.reset();
}

}  // namespace plugins
