// cli/daemon/browser/domains.h: the outside sites an agent's tabs stand on,
// for the record of the hosts each agent's browser visited.
#pragma once

#include <optional>
#include <string>

namespace browser {
struct TabRecord;
}

namespace domains {

// The host of the outside web page the tab shows (guard::external_http_host
// of its address); none for a page of this machine, an address that is not
// http(s), and a tab that stands on the site permission page in place of its
// address (its permission-page marker set, not empty and equal to its
// document text). Reads the record only; the caller holds the registry lock.
std::optional<std::string> tab_external_host(const browser::TabRecord& tab);

}  // namespace domains
