// cli/daemon/browser/logins.h: saved logins in the agents' browsers. The
// user saves the login of an agent's page (its context's cookies and its
// pages' local storage) for the project; a new agent context opens signed
// in with the agent's login, else the project's default one; the user
// switches an agent to another login or to a guest browser, which reopens
// its pages in a new context. The records and files are core/logins/.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"
#include "core/proto/live_input.h"
#include "core/result.h"

namespace cdp {
class Connection;
}

namespace logins {

// Saves the login of the agent's pages as `name` for `sites` (none: the
// registrable domain of the active page), keeping only the cookies and
// storage of those sites; with `share`, puts it on each other agent of the
// project on its own "browser-login" thread. Gives the outcome for the user:
// "Login “NAME” saved", "Login “NAME” saved and used by the project's other
// agents" or "Could not save the login: ...".
std::string save(const vorod::StateHandle& state, const proto::SessionId& id, const std::string& name, bool share,
                 std::vector<std::string> sites);

// Signs the agent's browser in with the saved login `login` (none: a guest
// browser without cookies or storage): a new context with the login's jar,
// the agent's pages reopened in it, the old context closed. The caller holds
// the agent's handle. Fails with the login's or the browser's error.
Status apply(vorod::DaemonState& state, const proto::SessionId& id, const std::optional<std::string>& login);

// For a context just made for the agent and not yet its own: a parked
// browser's cookies refresh its login (the park file then rebuilds it);
// otherwise the agent's login, else the project's default one, is put in.
// A login that does not open is logged and left out.
void apply_on_open(const std::filesystem::path& project, const proto::SessionId& id,
                   const std::shared_ptr<cdp::Connection>& connection, const std::string& context);

// The bodies of the "browser-login" threads.
void save_then_give_back_task(vorod::StateHandle state, proto::SessionId id, std::string login,
                              std::optional<std::string> note);
void save_task(vorod::StateHandle state, proto::SessionId id, std::string login, bool share);
void switch_task(vorod::StateHandle state, proto::SessionId id, std::optional<std::string> login);
void apply_to_agent_task(vorod::StateHandle state, proto::SessionId id, std::string login);


}  // namespace logins
