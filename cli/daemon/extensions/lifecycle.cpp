// Loading the table at start, the lists clients see, the switch and the
// pending-update mark.
#include <nlohmann/json.hpp>

#include "cli/daemon/extensions/extensions.h"
#include "cli/daemon/extensions/events.h"
#include "cli/daemon/gateway/extensions.h"
#include "cli/daemon/gateway/generation.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/market/consent.h"
#include "core/proto/server_msg.h"
#include "core/times.h"
#include "core/versioned.h"

namespace plugins {
namespace {

namespace fs = std::filesystem;

// Shared by load() and enable_extension(), so both derive the gateway's record from the table
// entry in the same way.
void register_entry(const InstalledPlugin& entry, bool replace) {
  gateway::start_extension_server(server_record(entry), entry.manifest.tool_defs(), replace);
}

// Joins three sources: the record for what was installed and chosen, the manifest for names and
// texts, and the gateway for the state of the server at this moment.
plugin::PluginView view_of(const InstalledPlugin& entry) {
  plugin::PluginView view;
  view.id = entry.record.id;
  view.name = entry.manifest.name;
  view.version = entry.record.version;
  view.publisher = entry.manifest.publisher;
  view.description = entry.manifest.description;
  view.enabled = entry.record.enabled;
  view.projects = entry.record.projects;
  view.dev = entry.record.dev;
  view.state = gateway::server_state(entry.record.id);
  view.permissions = market::extension_permissions(entry.manifest.tool_defs(), entry.manifest.grant());
  view.commands = entry.manifest.commands;
  for (const plugin::PanelDef& panel : entry.manifest.panels) {
    view.panels.push_back(plugin::Panel{panel.id, panel.title, panel.place, panel.icon});
  }
  view.pending = entry.record.pending;
  view.source = entry.record.source;
  return view;
}

// The records of plugins.json. The daemon goes on without extensions when
// the file cannot be read, but the next save must not lose what the user
// had: a damaged file is set aside first.
std::vector<Record> read_file_records() {
  const fs::path file = dir() / "plugins.json";
  auto text = versioned::read_file(file);
  // A file that cannot be read or is not there gives an empty list and stays in place; only one
  // that was read but not understood is set aside below.
  if (!text || !*text) return {};
  Result<std::vector<Record>> records = read_records(**text);
  if (records) return std::move(*records);
  // The time in milliseconds gives each damaged file its own name, such as
  // plugins.json.bad-1700000000000, so a later one does not overwrite an earlier one.
  const fs::path aside = file.string() + ".bad-" + std::to_string(times::now_ms());
  std::error_code ec;
  fs::rename(file, aside, ec);
  vorod::log("extensions: " + file.string() + ": " + records.error().text() +
             (ec ? "; could not set it aside: " + ec.message() : "; set aside as " + aside.filename().string()));
  return {};
}

}  // namespace

void load(const vorod::StateHandle& state) {
  std::error_code ec;
  fs::remove_all(dir() / ".staging", ec);
  std::vector<InstalledPlugin> kept;
  bool left_out = false;
  for (Record& record : read_file_records()) {
    // The manifest is read from the extension's own folder. One that fails costs only its own
    // record; the loop goes on with the others.
    Result<plugin::Manifest> manifest = plugin::Manifest::read(dir() / record.id);
    if (!manifest) {
      vorod::log("extension " + record.id + ": " + manifest.error().text());
      left_out = true;
      continue;
    }
    kept.push_back(InstalledPlugin{std::move(record), std::move(*manifest)});
  }
  // The next save drops the records left out; the file as it was stays at hand.
  if (left_out) (void)versioned::keep_copy(dir() / "plugins.json");
  // Has to run before replace_all(), which moves `kept` away. The event router starts last, so the
  // first event it routes is matched against the full table.
  for (const InstalledPlugin& entry : kept) register_entry(entry, false);
  replace_all(std::move(kept));
  start_event_router(state);
}

std::vector<plugin::PluginView> views() {
  std::vector<plugin::PluginView> out;
  // Under the table's lock, which comes before the gateway's.
  read_locked([&](const std::vector<InstalledPlugin>& all) {
    // The views are built as separate values under the lock, so the caller can use the list after
    // it is released.
    for (const InstalledPlugin& e : all) out.push_back(view_of(e));
  });
  return out;
}

void broadcast(vorod::DaemonState& state) {
  // Clients get the whole list each time, not the difference, so a caller only has to change the
  // table first.
  vorod::broadcast(state, proto::ServerMsg::Plugins{views()}, true);
}

Status enable_extension(vorod::DaemonState& state, const std::string& id, bool enabled,
                        std::vector<fs::path> projects) {
  // The function given to change() says whether it altered the entry. This one always returns
  // true, so an empty result can only mean that the id is not in the table.
  std::optional<InstalledPlugin> changed = change(id, [&](InstalledPlugin& e) {
    e.record.enabled = enabled;
    e.record.projects = std::move(projects);
    return true;
  });
  if (!changed) return Error(i18n::tr("That extension is not installed."));
  VORO_TRY_STATUS(save());
  // Uses the copy that change() returned, which already holds the new switch and folders.
  register_entry(*changed, false);
  (void)gateway::bump_generation();
  broadcast(state);
  return Status();
}

void set_pending(vorod::DaemonState& state, const std::string& id, const std::optional<std::string>& version) {
  std::optional<InstalledPlugin> changed = change(id, [&](InstalledPlugin& e) {
    // Setting the same mark twice, "1.2" over "1.2", ends here, with no save and no broadcast. An
    // empty result below therefore means either an unknown id or nothing new.
    if (e.record.pending == version) return false;
    e.record.pending = version;
    return true;
  });
  if (!changed) return;
  // There is no caller to answer, so a failed save is only logged. The clients are still told,
  // because the table in memory has changed.
  if (Status saved = save(); !saved) vorod::log(saved.error().text());
  broadcast(state);
}

}  // namespace plugins
