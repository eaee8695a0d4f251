// cli/daemon/browser/guard/interception.h: what the agents' pages may reach
// on their own. The browser pauses a page's requests (DevTools Fetch) and
// the guard answers each one: let it go on, fail it, answer it empty, put
// the blocked-site page in its place, or hold it while the user is asked.
// The pieces: paused.h (the request and its answers), patterns.h (what
// pauses), wide.h (this computer's addresses), tab_state.h (per page),
// control_ports.h (the DevTools ports), downloads.h, asks.h (questions).
//
// Every function taking registry records runs with the registry lock held
// and never waits: DevTools commands are queued without awaiting replies (a
// failed send is logged and dropped), questions go to "browser-guard"
// threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/guard/asks.h"
#include "cli/daemon/browser/guard/control_ports.h"
#include "cli/daemon/browser/guard/downloads.h"
#include "cli/daemon/browser/guard/patterns.h"
#include "cli/daemon/browser/guard/paused.h"
#include "cli/daemon/browser/guard/tab_state.h"
#include "cli/daemon/browser/guard/wide.h"
#include "cli/daemon/browser/registry.h"

namespace guard {

// A paused request of the agent's tab that no forced state took: judged
// and answered, or held for the user, on `session` (the tab's when empty).
void on_request_paused(browser::Registry& reg, const std::shared_ptr<cdp::Connection>& connection,
                       browser::AgentEntry& agent, browser::TabRecord& tab, const nlohmann::ordered_json& params,
                       std::string_view session = {});

// The user typed `address` in the agent's live view: its outside site is
// allowed for the agent from now on. Registry lock held.
void user_typed(browser::AgentEntry& agent, const std::string& address);

}  // namespace guard
