// The visual audit worker's inputs in the daemon: the agent's browser tabs
// and sealed sites from the browser registry, the visual probe, and the
// turn-end audit; the project's app address while its dev server runs.
#include <filesystem>
#include <mutex>

#include "cli/daemon/browser/hosts.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/portals/portals.h"
#include "cli/daemon/proxy/proxy.h"
#include "cli/daemon/services/web.h"
#include "cli/daemon/visual/audit.h"
#include "cli/daemon/visual/probe.h"
#include "cli/daemon/visual/worker.h"
#include "core/browser_guard/page_address.h"

namespace vorod::visual {

// Fills the worker's set of callbacks. The two that read the browser registry take its lock on
// each call and return copies, so the worker holds no reference into it.
Inputs daemon_inputs() {
  Inputs in;
  in.tabs = [](const proto::SessionId& id) {
    std::vector<Tab> tabs;
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return tabs;
    for (const browser::TabRecord& t : it->second.tabs) {
      if (browser::is_capture(t)) continue;
      tabs.push_back(Tab{t.url, t.id == it->second.active});
    }
    // When no tab is left after skipping captures, the saved ones stand in, and none of them
    // counts as active.
    if (tabs.empty()) {
      for (const browser::SavedTab& t : it->second.saved_tabs) tabs.push_back(Tab{t.url, false});
    }
    return tabs;
  };
  in.on_this_machine = [](const std::string& url) { return guard::is_on_this_machine(url); };
  in.origin = [](const std::string& url) { return browser::origin(url); };
  in.sealed = [](const proto::SessionId& id) {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    return it == reg.agents.end() ? std::vector<std::string>{} : it->second.sealed;
  };
  in.fallback = [](const proto::SessionInfo& info) -> std::optional<std::string> {
    // The session's working folder wins over the project when both are set. An address needs the
    // whole chain: a portal for that folder, its web service in the Running state and a current
    // proxy port. The first gap gives nullopt. The service is looked up by the portal's own key,
    // not by the folder asked for.
    const std::filesystem::path folder = info.cwd.empty() ? info.project : info.cwd;
    if (folder.empty()) return std::nullopt;
    const std::optional<portals::Entry> portal = portals::find(folder);
    if (!portal) return std::nullopt;
    const std::optional<services::WebState> web = services::web_state(portal->first);
    if (!web || web->state != proto::ServiceState::Running) return std::nullopt;
    const std::optional<std::uint16_t> port = proxy::current_port();
    if (!port) return std::nullopt;
    return portals::app_address(portal->second.slug, *port);
  };
  in.probe = visual_probe;
  in.after = audit_turn;
  in.forget_entry = drop_note;
  return in;
}

}  // namespace vorod::visual
