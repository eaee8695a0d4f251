/*
 * Brings catalogue items and configured servers into the shapes the Store displays. A tool server
 * is first rewritten as a RegistryServer and then goes through the same listing code as registry
 * results, while skills and recipes have their listing filled in directly. Going the other way,
 * registry_name maps a stored Store id back to a registry name, which installed_server uses as the
 * key into the saved latest versions.
 */
#include "core/market/entries.h"

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/market/listing.h"
#include "core/mcp/servers.h"
#include "core/times.h"

namespace market {

// Settles the optional fields: an explicit `secret` wins over the guess from the key's name, so a
// catalogue entry can mark a harmless-looking key as secret or the reverse. An absent `required`
// means optional.
LaunchInput curated_input(const CuratedInput& input) {
  LaunchInput out;
  out.name = input.key;
  out.description = input.hint;
  out.template_ = input.template_;
  out.secret = input.secret.value_or(mcp::is_secret_env_name(input.key));
  out.required = input.required.value_or(false);
  return out;
}

RegistryPackage curated_package(const CuratedPackage& package, std::string_view item_version,
                                std::vector<LaunchInput> env) {
  RegistryPackage out;
  out.registry_type = package.registry_type;
  out.identifier = package.identifier;
  // The package's own version takes precedence, for packages numbered differently from the item.
  // If neither has one, the version is empty text, since curated_server passes "" for an absent
  // item version.
  out.version = package.version.value_or(std::string(item_version));
  out.env = std::move(env);
  out.args = package.args;
  out.fixed_env = package.env;  // sorted by key when read
  return out;
}

// The package and the remote each get a copy of the same inputs, so an item offering both asks for
// the same settings either way. The registry-style name and the display title are kept apart:
// `name` identifies, `title` is what item.name supplies.
std::optional<RegistryServer> curated_server(const Curated& item) {
  if (item.kind != Kind::Mcp) return std::nullopt;
  const std::string version = item.version.value_or("");
  std::vector<LaunchInput> inputs;
  for (const CuratedInput& input : item.inputs) inputs.push_back(curated_input(input));
  RegistryServer out;
  if (item.registry) {
    out.name = *item.registry;
  } else {
    std::string_view id = item.id;
    while (id.starts_with("mcp/")) id.remove_prefix(4);
    out.name = std::string(id);
  }
  if (item.updated_at) out.updated_at = times::parse_iso8601(*item.updated_at);
  out.description = item.blurb;
  out.version = version;
  if (item.package) out.packages.push_back(curated_package(*item.package, version, inputs));
  if (item.remote) out.remotes.push_back(RegistryRemote{*item.remote, inputs});
  out.title = item.name;
  out.website = item.website;
  out.repository = item.repository;
  out.icon = item.icon;
  return out;
}

// The registry name comes first, so a `publisher` given next to it is ignored.
Publisher curated_publisher(const Curated& item) {
  if (item.registry) return publisher_of(*item.registry);
  if (item.publisher) return publisher_of(*item.publisher);
  return Publisher{Publisher::Voro{}};
}

Listing curated_listing(const Curated& item) {
  if (const auto server = curated_server(item)) {
    Listing out = listing_from_server(*server, &item);
    // Set after the conversion so that the listing keeps the catalogue id and the publisher chosen
    // by curated_publisher, whatever listing_from_server put there.
    out.id = item.id;
    out.publisher = curated_publisher(item);
    return out;
  }
  // Reached for kinds other than Mcp, since curated_server returns a value for every Mcp item.
  Listing out;
  out.id = item.id;
  out.kind = item.kind;
  out.name = item.name;
  out.blurb = item.blurb;
  out.category = item.category;
  out.publisher = curated_publisher(item);
  out.curated = true;
  out.version = item.version.value_or("");
  if (item.kind == Kind::Skill || item.kind == Kind::Recipe) out.permissions.push_back(Permission::TextOnly{});
  if (item.repository) out.links.emplace_back(i18n::translate("Repository"), *item.repository);
  if (item.kind == Kind::Skill && item.url) out.links.emplace_back(i18n::translate("File"), *item.url);
  // A prompt that is present wins even when it is empty; the url is used when there is none, and
  // empty text when both are missing.
  out.command = item.prompt ? *item.prompt : item.url.value_or("");
  return out;
}

std::optional<std::string> registry_name(std::string_view id, const std::vector<Curated>& catalogue) {
  // A catalogue item without `registry` falls through to the prefix rule below, just like an id
  // the catalogue does not know.
  if (const Curated* item = find_curated(catalogue, id); item && item->registry) return item->registry;
  if (id.size() > 3 && id.starts_with("mcp/")) return std::string(id.substr(4));
  return std::nullopt;
}

std::vector<std::string> registry_names(const std::vector<proto::McpServer>& servers,
                                        const std::vector<Curated>& catalogue) {
  std::vector<std::string> out;
  for (const proto::McpServer& server : servers) {
    // Servers without a Store id were not installed from it and have no registry name to look up.
    // Repeated names are kept.
    if (!server.listing) continue;
    if (auto name = registry_name(*server.listing, catalogue)) out.push_back(std::move(*name));
  }
  return out;
}

Installed installed_server(const proto::McpServerView& view, const std::vector<Curated>& catalogue,
                           const nlohmann::json& latest) {
  const proto::McpServer& server = view.server;
  Installed out;
  // The "manual/" prefix keeps hand-added servers apart from Store ids, which start with their
  // kind.
  out.id = server.listing ? *server.listing : "manual/" + server.id;
  out.kind = Kind::Mcp;
  out.target = server.id;
  out.version = server.version;
  out.projects = server.projects;
  out.review = server.review;
  out.needs_login = view.state.is<proto::McpState::NeedsLogin>();
  // From here on each early return leaves `latest` unset, meaning no newer version is known.
  // Without an installed version there is nothing to compare.
  if (!server.listing || !server.version) return out;
  const auto name = registry_name(*server.listing, catalogue);
  if (!name || !latest.is_object()) return out;
  const auto found = latest.find(*name);
  if (found == latest.end() || !found->is_string()) return out;
  const std::string& newest = found->get_ref<const std::string&>();
  // An equal or older saved version is not reported, so a stale cache cannot offer a downgrade.
  if (version_newer(newest, *server.version)) out.latest = newest;
  return out;
}

std::vector<std::string> catalogue_icons(const std::vector<Curated>& catalogue) {
  std::vector<std::string> out;
  for (const Curated& item : catalogue) {
    if (item.icon) out.push_back(*item.icon);
  }
  return out;
}

}  // namespace market
