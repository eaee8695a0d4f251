/*
 * Lists an agent's tabs and closes or switches them, and words references and invalid fields for
 * other answers. tab_action looks up a tab's DevTools target under the registry lock, sends the
 * command with the lock released, and ends with a fresh list from lines_now. Closing comes before
 * switching, and it waits for the registry to drop the tab so that the list can show the new
 * state.
 */
#include "cli/daemon/browser/tools/tabs.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/hosts.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "cli/daemon/browser/tools/node_description.h"
#include "cli/daemon/browser/view.h"
#include "core/cdp/builders.h"
#include "core/cdp/connection.h"
#include "core/i18n.h"

namespace tools {
namespace {

using Json = nlohmann::ordered_json;

// Compares the whole origin of the address with the agent's sealed list. Addresses other than http
// and https are never counted as sealed here.
bool sealed_tab(const browser::AgentEntry& agent, const browser::TabRecord& tab) {
  if (!tab.url.starts_with("http:") && !tab.url.starts_with("https:")) return false;
  return std::find(agent.sealed.begin(), agent.sealed.end(), browser::origin(tab.url)) != agent.sealed.end();
}

// Holds its own share of the connection, so it stays alive for the request made after the registry
// lock is gone.
struct Target {
  std::shared_ptr<cdp::Connection> connection;
  std::string target;
};

// The tab's DevTools target, and the agent's tab lines.
Result<Target> target_of(const proto::SessionId& id, std::uint16_t number) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return Error(i18n::tr("unknown agent"));
  const browser::TabRecord* tab = browser::find_tab(it->second, number);
  // The browser is looked up by key and generation together. If it is missing, the agent gets the
  // same answer as for a missing tab.
  browser::BrowserEntry* b = browser::find_browser(reg, it->second.key, it->second.generation);
  if (!tab || !b) return Error(i18n::tr("there is no tab %{n}", {{"n", std::to_string(number)}}));
  return Target{b->connection, tab->target};
}

std::string lines_now(const proto::SessionId& id) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return "";
  std::string out;
  for (const std::string& line : tab_lines(it->second)) out += (out.empty() ? "" : "\n") + line;
  return out;
}

// Waits (at most 2 s) until the agent no longer has tab `number`.
void wait_closed(const proto::SessionId& id, std::uint16_t number) {
  browser::Registry& reg = browser::registry();
  std::unique_lock<std::mutex> lock(reg.mu);
  // The wait releases the mutex while it sleeps, so others can change the registry. Running out of
  // time is no error: the caller goes on, and the list may then still show the tab.
  reg.changed.wait_for(lock, std::chrono::seconds(2), [&] {
    auto it = reg.agents.find(id);
    return it == reg.agents.end() || !browser::find_tab(it->second, number);
  });
}

}  // namespace

// Reads the agent's entry without locking, so a caller that passes one from the registry must hold
// reg.mu, as lines_now does.
std::vector<std::string> tab_lines(const browser::AgentEntry& agent) {
  std::vector<std::string> lines;
  for (const browser::TabRecord& tab : agent.tabs) {
    if (browser::is_capture(tab)) continue;
    // A sealed site's title is replaced because it can carry page content; the host at the end of
    // the line is still shown.
    std::string title = sealed_tab(agent, tab) ? "(sealed site)" : tab.title.empty() ? "(no title)" : tab.title;
    title = cdp::cut_bytes(title, 80);
    // The active tab gets an arrow and the others two blanks, so the numbers line up: "→ 3 · Inbox
    // · example.com".
    lines.push_back(std::string(tab.id == agent.active ? "→ " : "  ") + std::to_string(tab.id) + " · " + title +
                    " · " + browser::url_host_part(tab.url));
  }
  return lines;
}

// Both numbers may be given, and with neither the answer is just the list. If the switch fails
// after a close, only the error is returned and the closed tab stays closed. Switching to the tab
// just closed fails with "there is no tab" once the registry has dropped it.
Result<std::string> tab_action(vorod::DaemonState& state, const proto::SessionId& id,
                               std::optional<std::uint16_t> tab, std::optional<std::uint16_t> close_tab) {
  return run_text_tool(state, id, kTabOptions, [&](const browser::AgentPage&) -> Result<std::string> {
    std::vector<std::string> done;
    if (close_tab) {
      Result<Target> found = target_of(id, *close_tab);
      if (!found) return found.error();
      Json params = Json::object();
      params["targetId"] = found->target;
      if (Result<Json> closed = cdp::cdp_request(found->connection, "", "Target.closeTarget", params,
                                                 std::chrono::seconds(10));
          !closed) {
        return closed.error();
      }
      wait_closed(id, *close_tab);
      done.push_back("closed tab " + std::to_string(*close_tab));
    }
    if (tab) {
      Result<Target> found = target_of(id, *tab);
      if (!found) return found.error();
      {
        // The lock was released after target_of, so the tab is looked up again before it becomes
        // the active one. This block must end before lines_now is called, which locks the same
        // non-recursive mutex.
        browser::Registry& reg = browser::registry();
        std::lock_guard<std::mutex> lock(reg.mu);
        auto it = reg.agents.find(id);
        if (it != reg.agents.end() && browser::find_tab(it->second, *tab)) {
          it->second.active = *tab;
          browser::touch(reg, it->second);
        }
      }
      Json params = Json::object();
      params["targetId"] = found->target;
      (void)cdp::cdp_send(*found->connection, "", "Target.activateTarget", params);
      browser::publish_agent(state, id);
      done.push_back("switched to tab " + std::to_string(*tab));
    }
    std::string text;
    for (const std::string& d : done) text += (text.empty() ? "" : "; ") + d;
    const std::string lines = lines_now(id);
    // The deeds come first, then the list: "closed tab 2; switched to tab 3", a line break and the
    // tab lines.
    return text.empty() ? lines : text + (lines.empty() ? "" : "\n" + lines);
  });
}

// Adds the browser's own validation message when there is one, cut to 60 bytes. If it cannot be
// read, the line simply ends after the reference, as in button "Save" @e7.
std::string invalid_field_line(const browser::AgentPage& page, const std::string& description, std::uint32_t ref,
                               std::int64_t node) {
  std::string suffix;
  Result<Json> message =
      resolve_node_list(page, node, "function() { return this.validationMessage; }", Json::array());
  if (message && message->is_string() && !message->get<std::string>().empty()) {
    suffix = " (" + cdp::cut_bytes(message->get<std::string>(), 60) + ")";
  }
  return description + " @e" + std::to_string(ref) + suffix;
}

// Makes no request to the page: the name comes from the tab's reference table. Whatever cannot be
// looked up, such as a CSS selector, an unknown number or a closed tab, comes back as the text
// that was given.
std::string describe_target(const browser::AgentPage& page, const std::string& target) {
  Result<std::uint32_t> number = parse_ref(target);
  if (!number || !target.starts_with("@")) return target;
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(page.agent);
  if (it == reg.agents.end()) return target;
  const browser::TabRecord* tab = browser::find_tab(it->second, page.tab);
  if (!tab) return target;
  auto found = tab->refs.by_number.find(*number);
  return found == tab->refs.by_number.end() ? target : quoted_name(found->second.second);
}

}  // namespace tools
