/*
 * Finds and creates the records of agents, tabs and browsers in one shared registry. A lookup goes
 * from the session id to the agent's entry, then by its key and generation to the browser and by
 * its active number to the tab. Functions given a Registry expect its lock to be held;
 * agent_handle takes that lock itself, so calling it with the lock held would deadlock.
 */
#include "cli/daemon/browser/registry.h"

#include <signal.h>

#include "cli/daemon/procs/procfs.h"

#include "core/cdp/connection.h"
#include "core/paths.h"

namespace browser {

Registry& registry() {
  // Never destroyed: detached threads use it until the process ends.
  static Registry* const one = new Registry();
  return *one;
}

void touch(Registry& reg, AgentEntry& agent) {
  agent.changed = true;
  ++reg.sequence;
  reg.changed.notify_all();
}

AgentEntry& agent_entry(Registry& reg, const proto::SessionId& id, const std::filesystem::path& project) {
  // An existing entry keeps its first project and key, even when `project` differs now.
  auto [it, added] = reg.agents.try_emplace(id);
  if (added) {
    it->second.id = id;
    it->second.project = project;
    it->second.key = paths::project_key(project);
  }
  return it->second;
}

bool process_ended(std::uint32_t pid) {
  if (pid == 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return true;
  std::optional<std::vector<std::string>> fields = procs::stat_fields(static_cast<int>(pid));
  // A zombie still answers signal 0 until it is reaped, so its state decides; an unreadable state
  // counts as running.
  return fields && !fields->empty() && (*fields)[0] == "Z";
}

TabRecord* find_tab(AgentEntry& agent, std::uint32_t tab) {
  for (TabRecord& t : agent.tabs) {
    if (t.id == tab) return &t;
  }
  return nullptr;
}

const TabRecord* find_tab(const AgentEntry& agent, std::uint32_t tab) {
  return find_tab(const_cast<AgentEntry&>(agent), tab);
}

BrowserEntry* find_browser(Registry& reg, const std::string& key, std::uint32_t generation) {
  auto it = reg.browsers.find(key);
  // A context made in generation 3 must not reach the browser started as 4 under the same key.
  if (it == reg.browsers.end() || it->second.generation != generation) return nullptr;
  if (!it->second.connection || it->second.connection->closed() || it->second.closing) return nullptr;
  return &it->second;
}

std::optional<AgentPage> active_page(Registry& reg, const proto::SessionId& id) {
  auto it = reg.agents.find(id);
  if (it == reg.agents.end() || !it->second.context) return std::nullopt;
  AgentEntry& agent = it->second;
  BrowserEntry* browser = find_browser(reg, agent.key, agent.generation);
  if (!browser) return std::nullopt;
  const TabRecord* tab = find_tab(agent, agent.active);
  if (!tab || tab->session.empty() || !tab->prepared || tab->crashed) return std::nullopt;
  // The copied shared_ptr keeps the connection object alive after the caller drops the lock.
  return AgentPage{browser->connection, tab->session, id, tab->id};
}

std::shared_ptr<AgentHandle> agent_handle(const proto::SessionId& id, const std::filesystem::path& project) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  (void)agent_entry(reg, id, project);
  std::shared_ptr<AgentHandle>& handle = reg.handles[id];
  if (!handle) handle = std::make_shared<AgentHandle>();
  return handle;
}

}  // namespace browser
