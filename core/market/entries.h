// core/market/entries.h: catalogue items and configured tool servers as the
// Store shows them: a catalogue tool server in registry form (so launches and
// listings treat both sources alike), a catalogue item's listing, the
// registry name behind a Store id, an installed server with its newest known
// version, and the catalogue's icon addresses. Pure functions apart from the
// translation of link labels; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/market/catalogue.h"
#include "core/market/registry.h"
#include "core/proto/market.h"
#include "core/proto/mcp.h"

namespace market {

// A catalogue tool server in registry form; none for other kinds.
std::optional<RegistryServer> curated_server(const Curated& item);
LaunchInput curated_input(const CuratedInput& input);
RegistryPackage curated_package(const CuratedPackage& package, std::string_view item_version,
                                std::vector<LaunchInput> env);

// The item's registry name, else its publisher, else the system itself.
Publisher curated_publisher(const Curated& item);

// The listing the Store page shows for a catalogue item.
Listing curated_listing(const Curated& item);

// The registry name behind a Store id: the catalogue item's `registry`, else
// the id after one "mcp/"; none for other ids.
std::optional<std::string> registry_name(std::string_view id, const std::vector<Curated>& catalogue);

// The registry names of the configured servers that came from the Store, in order.
std::vector<std::string> registry_names(const std::vector<proto::McpServer>& servers,
                                        const std::vector<Curated>& catalogue);

// A configured server as an installed item; `latest` (the body of the saved
// latest versions, name to version text) gives the newer version when there is one.
Installed installed_server(const proto::McpServerView& view, const std::vector<Curated>& catalogue,
                           const nlohmann::json& latest);

// The icon of every item that has one, in catalogue order.
std::vector<std::string> catalogue_icons(const std::vector<Curated>& catalogue);

}  // namespace market
