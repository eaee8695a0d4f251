// cli/tests/daemon/browser/registry_tab.h: one agent with one tab in the
// process's registry of agents' browsers, reached by its DevTools session
// as the event handling reaches it; gone again at the end. No browser runs:
// events are played into it with `event`.
#pragma once

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/page_events.h"
#include "cli/daemon/browser/registry.h"

namespace browser_test {

class RegistryTab {
 public:
  RegistryTab(std::string session, std::string frame, std::string url = "")
      : id_(proto::SessionId::random()), session_(std::move(session)) {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::AgentEntry& agent = browser::agent_entry(reg, id_, "/tmp/P");
    browser::TabRecord tab;
    tab.id = 1;
    tab.target = std::move(frame);
    tab.session = session_;
    tab.url = std::move(url);
    agent.tabs.push_back(tab);
    agent.active = 1;
    reg.pages[session_] = browser::PageRef{id_, 1};
  }
  ~RegistryTab() {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    reg.agents.erase(id_);
    reg.pages.erase(session_);
  }
  RegistryTab(const RegistryTab&) = delete;
  RegistryTab& operator=(const RegistryTab&) = delete;

  // One DevTools event of the tab, through the daemon's event handling.
  void event(const std::string& method, const nlohmann::ordered_json& params) const {
    browser::page_events::route("", 0, method, session_, params);
  }
  browser::AgentPage handle() const { return browser::AgentPage{nullptr, session_, id_, 1}; }
  const proto::SessionId& id() const { return id_; }

 private:
  proto::SessionId id_;
  std::string session_;
};

}  // namespace browser_test
