#include "cli/daemon/browser/address.h"

#include "cli/daemon/portals/portals.h"
#include "cli/daemon/proxy/proxy.h"
#include "core/browser/typed_address.h"

namespace browser {
namespace {

// A project's slug typed alone opens its app behind the local proxy.
std::optional<tools::ProxyRoute> proxy_route(std::string_view name) {
  const std::optional<portals::Entry> portal = portals::by_slug(name);
  if (!portal) return std::nullopt;
  const std::optional<std::uint16_t> port = proxy::current_port();
  if (!port) return std::nullopt;
  return tools::ProxyRoute{portal->second.slug, std::string(portals::kDomain), *port};
}

}  // namespace

std::string normalize_url(std::string_view typed) { return tools::normalize_url(typed, proxy_route); }

}  // namespace browser
