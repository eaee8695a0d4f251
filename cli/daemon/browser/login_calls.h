// cli/daemon/browser/login_calls.h: the saved-login work that the user's
// live-view requests start, each on its own "browser-login" thread: saving
// the page's login (then giving the browser back), and switching the
// agent's browser to a saved login or to a guest session.
#pragma once

#include <optional>
#include <string>

#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"

namespace logins {

// Saves the agent's login under `login`, then gives the browser back with
// `note` whatever the save gave.
void save_then_give_back_task(vorod::StateHandle state, proto::SessionId agent, std::string login,
                              std::optional<std::string> note);
// Saves the agent's login under `name`; `share` hands it to the project's
// other agents.
void save_task(vorod::StateHandle state, proto::SessionId agent, std::string name, bool share);
// Signs the agent's browser in with the saved login `login`, or out to a
// guest session when none, and reloads its pages.
void switch_task(vorod::StateHandle state, proto::SessionId agent, std::optional<std::string> login);

}  // namespace logins
