// cli/daemon/browser/states.h: states an agent forces on its tab's API calls
// to this machine, so that it sees how its page behaves when they fail, come
// back late or fail as if offline. The state lives on the tab record until
// the agent turns it off or the tab leaves the page; while it is on, the tab
// pauses its document, XHR and fetch requests and the page-event handling
// answers the affected ones here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/browser_call.h"
#include "core/result.h"

namespace cdp {
class Connection;
}

namespace states {

// "loading", "empty", "error", "full", "slow" or "offline".
std::string_view state_name(browser::MockState state);

// What an answer promises of a state: "answer 500", "fail as if offline", …
std::string_view description(browser::MockState state);

// The address without its query and fragment and without trailing "/": two
// addresses with one key are the same page.
std::string page_key(std::string_view address);

// How an answer names the page: the shortened address from its first "/" on
// when a "/" comes before its last character, else the whole shortened
// address without trailing "/".
std::string page_label(std::string_view address);

// Whether the forced state answers a paused request: an XHR or fetch to an
// http(s) address of this machine, from a "file:" page or a page of this
// machine, whose path is none of the dev servers' own, and whose address
// holds the match text's pieces between "*" in order.
bool affects(const browser::ForcedState& forced, std::string_view page_address, std::string_view request_address,
             std::string_view resource_type);

// Puts `state` on the tab (replacing an earlier one) and, when the tab has a
// DevTools session, asks it to pause its requests (without waiting). The
// registry lock is held.
void force_on_tab(cdp::Connection* connection, browser::TabRecord& tab, browser::MockState state,
                  std::optional<std::string> match, std::string_view address);

// Takes the tab's forced state off and gives it; the tab's requests go
// through again. The registry lock is held.
std::optional<browser::ForcedState> force_off_tab(cdp::Connection* connection, browser::TabRecord& tab);

// The one entry for a Fetch.requestPaused of an agent's tab: what its forced
// state takes is answered here, everything else goes to the request guard.
// Every request gets one answer, except those "loading" holds and those the
// guard holds for the user. Never waits (slow answers and rewritten bodies
// are sent by threads of their own). The registry lock is held. `session`
// is the one the request paused on: a frame of the page that runs on its
// own (another site's) has its own; empty for the tab's.
void on_request_paused(browser::Registry& reg, const std::shared_ptr<cdp::Connection>& connection,
                       browser::AgentEntry& agent, browser::TabRecord& tab, const nlohmann::ordered_json& params,
                       std::string_view session = {});

// The address from the first "/" after "://" (or the first "/" when it has
// no "://") to its end, the query included; "/" when there is none.
std::string url_path(std::string_view url);

// Lets the requests `held` go, in order (none without a session).
void release_held(cdp::Connection* connection, std::string_view session, const std::vector<std::string>& held);

// The body "empty" or "full" makes of a JSON answer: none when the body is no
// JSON, the state rewrites nothing, or the result is above 4 MiB.
std::optional<std::string> rewrite_body(browser::MockState state, std::string_view body);
// Empties arrays and zeroes count-like numbers, down to objects at depth 3.
void empty_json(nlohmann::ordered_json& value, int depth);
// Grows top arrays to 120 elements (with distinct identities) and lengthens
// sentences.
void fill_json(nlohmann::ordered_json& value, bool in_array);
// What "full" appends to a sentence.
std::string_view long_word();

// Whether a header of a paused response goes on with the body "empty" or
// "full" rewrote: the original's length and encoding no longer describe it.
// An element that names no header as a text is passed on as it is.
bool keeps_response_header(const nlohmann::ordered_json& header);
// The headers of `headers` that go on, copied in their order.
nlohmann::ordered_json kept_response_headers(const nlohmann::ordered_json& headers);

// The threads of "empty"/"full" (the response read, rewritten and answered)
// and of "slow" (the request sent on 3 s later).
void mock_response_thread(const std::shared_ptr<cdp::Connection>& connection, const std::string& session,
                          const std::string& id, const nlohmann::ordered_json& headers, int status,
                          browser::MockState state);
void slow_request_thread(const std::shared_ptr<cdp::Connection>& connection, const std::string& session,
                         const std::string& id);

// The tab's main frame committed `address`: a forced state set on another
// page is taken off, with a note for the agent's next answer. The registry
// lock is held.
void on_navigated(cdp::Connection* connection, browser::AgentEntry& agent, browser::TabRecord& tab);

// Posts "States of this screen: …" with the number of problems a gallery of
// states found as the agent's task line, `detail` beside it.
void summary_text(const proto::SessionId& id, std::uint32_t problems, const std::string& detail);

}  // namespace states

namespace mock {

// The agent's voro_browser_mock with a state: forces it on the agent's
// current tab, or with "off" takes every forced state off its tabs. Gives
// the answer; the error is the tool's error result.
Result<std::string> force_state(vorod::DaemonState& state, const proto::SessionId& id, proto::MockState wanted,
                                const std::optional<std::string>& match);

}  // namespace mock
