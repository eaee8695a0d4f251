// cli/daemon/extensions/extensions.h: the life of installed extensions,
// above the table (cli/daemon/plugins/) and the gateway: loading them at
// start, reviewing a folder, installing a review, switching an extension on
// for project folders, marking a pending update, and the Store's removal of
// any installed item. Every change that reaches the table is saved to
// plugins.json and told to the clients as ServerMsg::Plugins.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/daemon/plugins/table.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/plugin.h"
#include "core/result.h"

namespace plugins {

// At daemon start, before clients are served: drops the staging folder,
// reads plugins.json, keeps the records whose folder still holds a manifest
// (logging the others) and registers each with the gateway.
void load(const vorod::StateHandle& state);

// The list clients see, in table order.
std::vector<plugin::PluginView> views();
// ServerMsg::Plugins with views() to every client that follows events.
void broadcast(vorod::DaemonState& state);

// Switches the extension and sets its folders (the whole list).
Status enable_extension(vorod::DaemonState& state, const std::string& id, bool enabled,
                        std::vector<std::filesystem::path> projects);
// Marks (or clears) a pending update; saves and broadcasts only on a change.
void set_pending(vorod::DaemonState& state, const std::string& id, const std::optional<std::string>& version);

// Has voro-plugin-host precompile the staged folder, within two minutes.
Result<plugin::Compiled> compile_extension(const std::filesystem::path& folder);

// Reviews the folder and stages it under its digest for install_extension.
Result<plugin::Review> review_extension(vorod::DaemonState& state, const std::filesystem::path& folder, bool dev);

// Installs the pending review of `digest` with the user's secret values.
Status install_extension(vorod::DaemonState& state, const std::string& id, const std::string& digest,
                         const std::vector<std::pair<std::string, std::string>>& settings);

// The Store's removal of one installed item, by the kind its id names;
// the answer's text for Failed, nothing for Done.
Status remove_store_item(vorod::DaemonState& state, const std::string& item);

// The staging folder of a digest ("sha256:" and 64 digits).
std::filesystem::path staging_dir(const std::string& digest);
// How many reviews wait for their install.
std::size_t pending_reviews();

}  // namespace plugins
