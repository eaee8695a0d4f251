// cli/daemon/browser/flows/recording.h: the user teaching the agents a
// browser task by doing it. While the user holds an agent's browser, a
// script in an isolated world of the agent's page reports each meaningful
// action through a DevTools binding that exists in that world only; the
// DevTools reader hands those calls and the page's navigations to the
// recording, which keeps at most 2000 events until the user saves it as a
// flow of the project or discards it. A recording lives in memory only.
// Typing a password seals the site, and the recording goes on there with
// what the user did but not what the user typed: a sign-in becomes the
// flow's sign-in step, its e-mail no example, its password never kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/state.h"
#include "core/flow/events.h"
#include "core/proto/ids.h"
#include "core/proto/live.h"
#include "core/result.h"

namespace flows {

inline constexpr std::size_t kMaxEvents = 2000;

struct AgentRecording {
  std::string page;      // the recorded tab's DevTools target id
  std::string binding;   // "__voroFlow<n>_<8 hex digits>"
  std::vector<std::pair<std::string, FlowEvent>> events;  // each with the page's address then
  std::string world;     // "voro-flow-<n>"
  std::optional<std::string> script;  // the new-document script's identifier
  bool open_mark = false;  // the next navigation is an open, not a went-to
  // The origins sealed when it began: nothing done there is kept. A site
  // sealed while it runs (the user typed a password) keeps the shape of
  // what was done there without the values (sealed_shape).
  std::vector<std::string> sealed_before;
};

// The page script: one function of the binding's name.
std::string recording_script();

// ---- Registry lock held by the caller for all of these ----
// Starts the agent's recording of `tab` under those names, its first event
// the page's own address when it is a web page of a site not sealed. False
// when the agent records already.
bool begin_recording(browser::AgentEntry& agent, const browser::TabRecord& tab, const std::string& binding,
                     const std::string& world);
// The agent's recording, or none.
const AgentRecording* recording_of(const proto::SessionId& agent);
// How far it has come, for the live view.
std::optional<proto::Recording> recording_view(const browser::AgentEntry& agent);
// Takes the recording off the agent and tells the page to stop reporting.
std::optional<AgentRecording> stop_recording(browser::Registry& reg, const proto::SessionId& agent);
// A `Runtime.bindingCalled` of one of the agent's tabs.
void on_binding_called(browser::AgentEntry& agent, const browser::TabRecord& tab, const nlohmann::ordered_json& params);
// The tab shows a new address.
void on_page_address(browser::AgentEntry& agent, const browser::TabRecord& tab);
// The next navigation of the recorded tab is one the user typed.
void mark_open(browser::AgentEntry& agent);
// A remark the user typed while recording.
void add_note(browser::AgentEntry& agent, const std::string& text);

// ---- The live view's requests, each on its own "browser-flow" thread ----
void record_flow(const vorod::StateHandle& state, const proto::SessionId& agent, bool from_phone);
// The answer shown to the user, or its error.
Result<std::string> save_flow(const vorod::StateHandle& state, const proto::SessionId& agent, const std::string& name,
                              const std::optional<std::string>& description, const std::optional<std::string>& login);
// save_flow's outcome as the agent's browser notice.
void save_in_background(const vorod::StateHandle& state, const proto::SessionId& agent, const std::string& name,
                        const std::optional<std::string>& description, const std::optional<std::string>& login);
// Drops the recording; the notice says "Recording discarded".
void discard_recording(const vorod::StateHandle& state, const proto::SessionId& agent);

}  // namespace flows
