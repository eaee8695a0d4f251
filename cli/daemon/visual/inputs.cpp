// The visual audit worker's inputs in the daemon: the agent's browser tabs
// and sealed sites from the browser registry, the visual probe, and the
// turn-end audit.
#include <mutex>

#include "cli/daemon/browser/hosts.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/visual/audit.h"
#include "cli/daemon/visual/probe.h"
#include "cli/daemon/visual/worker.h"
#include "core/browser_guard/page_address.h"

namespace vorod::visual {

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
  in.probe = visual_probe;
  in.after = audit_turn;
  in.forget_entry = drop_note;
  return in;
}

}  // namespace vorod::visual
