#include "cli/daemon/browser/domains.h"

#include "cli/daemon/browser/registry.h"
#include "core/browser_guard/page_address.h"

namespace domains {

std::optional<std::string> tab_external_host(const browser::TabRecord& tab) {
  // The address is the one the agent asked for, but the page shown is the
  // permission page: the agent has not reached that site.
  if (tab.permission_page && !tab.permission_page->empty() && *tab.permission_page == tab.document) return std::nullopt;
  return guard::external_http_host(tab.url);
}

}  // namespace domains
