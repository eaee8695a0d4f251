#include "cli/daemon/browser/domains.h"

#include "cli/daemon/browser/audit.h"
#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/session/session.h"
#include "core/browser_guard/page_address.h"
#include "core/proto/session.h"
#include "core/times.h"

namespace domains {
namespace {

// The names the domains file gives the sessions it lists.
LookUp session_labels() {
  return [](const SessionId& id) -> std::optional<SessionLabels> {
    vorod::StateHandle state = browser_audit::current();
    if (!state) return std::nullopt;
    vorod::SessionHandle found = vorod::session(*state, id);
    if (!found) return std::nullopt;
    const proto::SessionInfo info = found->info();
    return SessionLabels{info.display_name(), std::string(proto::label(info.agent.kind)), info.project.native()};
  };
}

}  // namespace

std::optional<std::string> tab_external_host(const browser::TabRecord& tab) {
  // The address is the one the agent asked for, but the page shown is the
  // permission page: the agent has not reached that site.
  if (tab.permission_page && !tab.permission_page->empty() && *tab.permission_page == tab.document) return std::nullopt;
  return guard::external_http_host(tab.url);
}

Initiative initiative_of(const browser::AgentEntry& agent, std::uint64_t now) {
  Initiative out;
  out.user_holds = agent.control.is<proto::Control::Person>();
  out.agent_acting = agent.acting;
  if (agent.last_input_ms != 0) out.user_input_ms = agent.last_input_ms;
  // A clock that went back counts as just now.
  const std::uint64_t since = now > agent.last_action_ms ? now - agent.last_action_ms : 0;
  out.agent_acted = agent.last_action_ms != 0 && since < control::kAgentQuietMs &&
                    agent.last_action_ms >= agent.last_input_ms;
  return out;
}

void record_visit(const proto::SessionId& session, const browser::AgentEntry& agent, const std::string& address,
                  bool opened) {
  std::optional<std::string> host = visit_host(address);
  if (!host) return;
  const std::uint64_t now = times::now_ms();
  record_visit(session, *host, initiative(initiative_of(agent, now), now), opened, now);
  start_flusher(session_labels());
}

}  // namespace domains
