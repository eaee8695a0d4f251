/*
 * Switches an agent's browser to a saved login or to a guest. The project and the login name are
 * settled first, then the control gate is asked, and only then is the agent's action lock taken
 * and the switch applied. The registry lock is held in two short scopes, before and after the
 * switch, and never across it.
 */
#include "cli/daemon/browser/tools/use_login.h"

#include <algorithm>
#include <mutex>

#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/logins.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/tools/answer.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "core/i18n.h"
#include "core/logins/store.h"

namespace tools {

Result<std::string> use_login(vorod::DaemonState& state, const proto::SessionId& id,
                              const std::optional<std::string>& login) {
  Result<std::filesystem::path> project = agent_session(state, id);
  if (!project) return project.error();
  std::optional<std::string> name;
  if (login) {
    // From here on the name that the lookup returned is used, not the caller's text. An empty name
    // means guest.
    name = logins::find(*project, *login);
    if (!name) {
      const std::vector<std::string> saved = logins::project_logins(*project);
      if (saved.empty()) return Error("there are no saved logins in this project: ask the user with voro_browser_handoff");
      std::string list;
      for (const std::string& s : saved) list += (list.empty() ? "" : ", ") + s;
      return Error("There is no login “" + *login + "”; the saved ones are: " + list);
    }
  }
  control::GateResult gate = control::gate(id);
  if (gate.kind == control::GateResult::Kind::Refused) return Error(gate.text);
  if (gate.kind == control::GateResult::Kind::Resumed) {
    // The user held the browser: nothing is switched, the agent hears what
    // the user did.
    TakeoverLines took = takeover_report(id, gate.report);
    return took.page_text ? took.text + "\n" + fence_page_text(id, *took.page_text) : took.text;
  }
  std::shared_ptr<browser::AgentHandle> handle = browser::agent_handle(id, *project);
  // Held until the function returns. Ender is declared later and so destroyed earlier, which makes
  // end_action run while this lock is still held.
  std::lock_guard<std::mutex> acting(handle->action_lock);
  begin_action(id);
  // Ends the action on every way out, including a failed switch.
  struct Ender {
    const proto::SessionId& id;
    ~Ender() { end_action(id); }
  } ender{id};
  // Read before the switch, while the tabs are still those of the old context. The prefix "http"
  // also covers https, so a tab on about:blank does not count; saved tabs count whatever their
  // address.
  bool reloads = false;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it != reg.agents.end()) {
      for (const browser::TabRecord& tab : it->second.tabs) reloads = reloads || tab.url.rfind("http", 0) == 0;
      if (!reloads) reloads = !it->second.saved_tabs.empty();
    }
  }
  if (Status switched = logins::apply(state, id, name); !switched) return switched.error();
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    // Looked up again because the lock was released in between, so the earlier iterator may no
    // longer be valid. The note is dropped because the answer below says the same.
    auto it = reg.agents.find(id);
    if (it != reg.agents.end()) {
      std::erase_if(it->second.notes, [](const std::string& n) { return n.rfind("the browser signed in as", 0) == 0; });
    }
  }
  browser::set_last_action(id, name ? i18n::tr("signed in as “%{name}”", {{"name", *name}})
                                    : i18n::tr("signed in as a guest"));
  std::string answer = name ? "the browser signed in as “" + *name + "”" : "the browser signed in as a guest (no login)";
  if (reloads) answer += "; the pages reloaded";
  return answer;
}

}  // namespace tools
