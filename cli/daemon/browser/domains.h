// cli/daemon/browser/domains.h: the outside sites an agent's tabs stand on,
// for the record of the hosts each agent's browser visited.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/audit/domains.h"
#include "core/proto/ids.h"

namespace browser {
struct AgentEntry;
struct TabRecord;
}

namespace domains {

// The host of the outside web page the tab shows (guard::external_http_host
// of its address); none for a page of this machine, an address that is not
// http(s), and a tab that stands on the site permission page in place of its
// address (its permission-page marker set, not empty and equal to its
// document text). Reads the record only; the caller holds the registry lock.
std::optional<std::string> tab_external_host(const browser::TabRecord& tab);

// What the agent's browser says at `now` of who acts in it: whether the user
// holds it, whether an agent action runs, the user's last input in the live
// view, and whether the agent acted lately (its last action ended less than
// the agent's quiet time ago and after the user's last input).
Initiative initiative_of(const browser::AgentEntry& agent, std::uint64_t now);

// Counts a visit of the agent's browser to `address` (visit_host: web
// addresses only), on the initiative its state tells, and wakes the
// flusher (started with the first visit). `opened`: a page navigation the
// guard let through. The caller holds the registry lock.
void record_visit(const proto::SessionId& session, const browser::AgentEntry& agent, const std::string& address,
                  bool opened);

}  // namespace domains
