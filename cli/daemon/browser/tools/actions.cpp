/*
 * Routes one browser call of an agent to the tool that carries it out. The call holds one of
 * several alternatives, and run_browser_action tests them in turn and returns from the first
 * branch that matches. Most tools produce plain text, which text_of wraps as a BrowserOutput; the
 * screenshot and matrix branches return their output directly. Tools that need a page are passed
 * as callbacks to run_text_tool or run_tool, which supply the AgentPage. Registry access in the
 * helpers happens under reg.mu.
 */
#include "cli/daemon/browser/tools/actions.h"

#include <cctype>
#include <chrono>
#include <iterator>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/devtools/inspect.h"
#include "cli/daemon/browser/flows/replay.h"
#include "cli/daemon/browser/guard/interception.h"
#include "cli/daemon/browser/matrix/matrix.h"
#include "cli/daemon/browser/settle.h"
#include "cli/daemon/browser/states.h"
#include "cli/daemon/browser/states/card.h"
#include "cli/daemon/browser/snapshot/snapshot.h"
#include "cli/daemon/browser/tools/click.h"
#include "cli/daemon/browser/tools/emulate.h"
#include "cli/daemon/browser/tools/eval.h"
#include "cli/daemon/browser/tools/fill.h"
#include "cli/daemon/browser/tools/frame.h"
#include "cli/daemon/browser/tools/handoff.h"
#include "cli/daemon/browser/tools/navigate.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "cli/daemon/browser/tools/page_reading.h"
#include "cli/daemon/browser/tools/press.h"
#include "cli/daemon/browser/tools/screenshot.h"
#include "cli/daemon/browser/tools/tabs.h"
#include "cli/daemon/browser/tools/use_login.h"
#include "cli/daemon/browser/tools/wait.h"
#include "core/cdp/connection.h"
#include "core/i18n.h"

namespace browser {
namespace {

using Out = Result<proto::BrowserOutput>;

// Carries an error through unchanged, so a tool's failure text reaches the agent as the tool
// worded it.
Out text_of(Result<std::string> text) {
  if (!text) return text.error();
  return proto::BrowserOutput{proto::BrowserOutput::Text{std::move(*text)}};
}

// Reloads the page and waits (60 s) for the new document.
Result<std::string> reload(const AgentPage& page) {
  // Read before Page.reload is sent, so that wait_loaded is handed the generation of the old
  // document. Read afterwards, it could already belong to the new one. It stays 0 when the agent
  // or tab is no longer registered.
  std::uint32_t generation = 0;
  std::string url;
  {
    // The lock covers only this lookup. The two waits below can take up to 60 seconds each, and
    // holding reg.mu through them would block other users of the registry.
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(page.agent);
    if (it != reg.agents.end()) {
      if (const TabRecord* tab = find_tab(it->second, page.tab)) generation = tab->generation;
    }
  }
  Result<std::optional<nlohmann::ordered_json>> sent =
      page::cdp_wait_reply(page, "Page.reload", nlohmann::ordered_json::object(), std::chrono::seconds(60));
  if (!sent) return sent.error();
  // Running out of time here is not an error: the flag goes to opened_text, which words the
  // answer. Only a failed reload request ends the action with an error.
  const bool loaded = page::wait_loaded(page, generation, std::move(url), std::chrono::seconds(60));
  return tools::opened_text(page, loaded);
}

// A navigating action first lifts an eval's narrowing of the agent's tab.
void lift_agent_narrowing(const proto::SessionId& id) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return;
  // The entry is looked up by key and generation together, as the agent may still refer to a
  // browser that has since been replaced. Without a browser or a live connection there is nothing
  // to lift.
  BrowserEntry* browser = find_browser(reg, it->second.key, it->second.generation);
  if (!browser || !browser->connection) return;
  // Applies to each tab of the agent, not just the current one, and runs with the registry lock
  // held.
  for (const TabRecord& tab : it->second.tabs) guard::lift_narrowing(*browser->connection, tab);
}

}  // namespace

// The order of the branches matters in two places: the narrowing is lifted before any navigating
// tool runs, and the mock call is split over two branches by whether it names a state. A new kind
// of call needs its own branch before the closing error, and an entry in the name list there.
Out run_browser_action(const vorod::StateHandle& state, const proto::SessionId& id, const proto::BrowserCall& call) {
  using Call = proto::BrowserCall;
  vorod::DaemonState& daemon = *state;
  // These are the actions that change which document is shown by their very nature. The helper
  // takes and releases reg.mu itself, so the lock must not be held at this point.
  if (call.is<Call::Open>() || call.is<Call::Back>() || call.is<Call::Forward>() || call.is<Call::Reload>() ||
      call.is<Call::Tab>()) {
    lift_agent_narrowing(id);
  }
  if (const auto* eval = call.get_if<Call::Eval>()) return text_of(tools::eval_action(daemon, id, eval->js));
  if (const auto* open = call.get_if<Call::Open>()) {
    std::string typed = open->url;
    // If the address is nothing but whitespace, find_first_not_of gives npos and erase clears the
    // whole string. The scheme is then empty and the call goes on to open_page.
    typed.erase(0, typed.find_first_not_of(" \t\r\n"));
    // 11 is the length of "javascript:". A shorter address simply yields a shorter string that
    // cannot match.
    std::string scheme = typed.substr(0, 11);
    // The cast to unsigned char is required, since std::tolower is undefined for negative values,
    // which bytes of UTF-8 text can be where char is signed.
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A script address is the eval action's, whatever its letter case.
    if (scheme == "javascript:") return run_browser_action(state, id, proto::BrowserCall{Call::Eval{typed.substr(11)}});
    // Receives the address as the agent typed it; the trimmed copy serves only the scheme test. An
    // address such as " JavaScript:1+1" never gets here, as it has become an Eval of "1+1", which
    // the eval branch ends without further recursion.
    return text_of(tools::open_page(daemon, id, open->url, open->new_tab));
  }
  // The last argument is the step through the tab's history: -1 goes back one entry, 1 goes
  // forward one.
  if (call.is<Call::Back>()) return text_of(tools::navigate_history(daemon, id, -1));
  if (call.is<Call::Forward>()) return text_of(tools::navigate_history(daemon, id, 1));
  if (call.is<Call::Reload>()) return text_of(tools::run_text_tool(daemon, id, tools::kOpenOptions, reload));
  // The callback captures `snap` by reference, which points into `call`. This works because the
  // tool runs on the caller's thread and is done before the function returns.
  if (const auto* snap = call.get_if<Call::Snapshot>()) {
    return text_of(tools::run_text_tool(daemon, id, tools::kReadOptions, [&](const AgentPage& page) {
      return snapshot::render_text(page, snap->full, snap->scope);
    }));
  }
  if (const auto* find = call.get_if<Call::Find>()) return text_of(tools::find_action(daemon, id, find->find));
  if (const auto* console = call.get_if<Call::Console>()) {
    // Console, network and errors share kLogOptions, while the snapshot uses kReadOptions. The
    // first two also pass the agent's sealed sites to the reader, looked up at the time the
    // callback runs.
    return text_of(tools::run_text_tool(daemon, id, tools::kLogOptions, [&](const AgentPage& page) {
      return tools::read_console(page, console->all, console->errors_only, console->filter, tools::sealed_sites(id));
    }));
  }
  if (const auto* network = call.get_if<Call::Network>()) {
    return text_of(tools::run_text_tool(daemon, id, tools::kLogOptions, [&](const AgentPage& page) {
      std::optional<std::uint32_t> body_of;
      if (network->body_of) body_of = *network->body_of;
      return tools::read_network(page, network->filter, network->failed, network->all, body_of, tools::sealed_sites(id));
    }));
  }
  if (call.is<Call::Errors>()) {
    return text_of(tools::run_text_tool(daemon, id, tools::kLogOptions, [](const AgentPage& page) {
      return tools::page_errors(page);
    }));
  }
  // Not wrapped in text_of, because the tool already returns a complete BrowserOutput.
  if (const auto* shot = call.get_if<Call::Screenshot>()) return tools::screenshot(daemon, id, shot->target, shot->full_page);
  if (const auto* tab = call.get_if<Call::Tab>()) return text_of(tools::tab_action(daemon, id, tab->tab, tab->close_tab));
  // The element actions: click, hover, fill.
  if (const auto* click = call.get_if<Call::Click>()) {
    return text_of(tools::click_action(daemon, id, click->target, click->double_));
  }
  if (const auto* hover = call.get_if<Call::Hover>()) return text_of(tools::hover_action(daemon, id, hover->target));
  if (const auto* fill = call.get_if<Call::Fill>()) {
    return text_of(tools::fill_action(daemon, id, fill->fields_, fill->submit, fill->slowly));
  }
  // From element to code.
  if (const auto* inspect = call.get_if<Call::Inspect>()) return text_of(devtools::inspect(daemon, id, inspect->target));
  // Keys, waits, emulation.
  if (const auto* press = call.get_if<Call::Press>()) return text_of(tools::press_action(daemon, id, press->keys));
  if (const auto* wait = call.get_if<Call::Wait>()) {
    return text_of(tools::wait_action(daemon, id, wait->what, std::chrono::milliseconds(wait->timeout_ms)));
  }
  // Handoff and flow runs take the state handle itself, where the other tools get the plain
  // DaemonState reference.
  if (const auto* asked = call.get_if<Call::Handoff>()) {
    return text_of(tools::handoff(state, std::nullopt, id, asked->reason, asked->url, std::nullopt));
  }
  if (const auto* use = call.get_if<Call::Login>()) return text_of(tools::use_login(daemon, id, use->login));
  if (const auto* emulate = call.get_if<Call::Emulate>()) {
    return text_of(tools::emulate_action(daemon, id, emulate->emulation, emulate->reset));
  }
  // A recorded flow, replayed without a tool connection to watch.
  if (const auto* flow = call.get_if<Call::FlowRun>()) {
    return text_of(flows::run_flow(state, std::nullopt, id, flow->name, flow->params));
  }
  // A mock call that names a state forces that state on the agent's page. One without a state
  // fails this test and is picked up by the next branch, which renders the gallery.
  if (const auto* mock = call.get_if<Call::Mock>(); mock && mock->state) {
    return text_of(mock::force_state(daemon, id, *mock->state, mock->match));
  }
  // The gallery of states and the width and theme grid, in the agent's
  // capture tab.
  if (const auto* mock = call.get_if<Call::Mock>(); mock && !mock->state) {
    return text_of(tools::run_text_tool(daemon, id, tools::kReadOptions, [&](const AgentPage& page) {
      return states::gallery_tool(daemon, id, page, mock->url, mock->match);
    }));
  }
  if (const auto* grid = call.get_if<Call::Matrix>()) {
    // run_tool stands in for run_text_tool here, since the grid's result is returned as it is and
    // not wrapped as text.
    return tools::run_tool(daemon, id, tools::kReadOptions,
                           [&](const AgentPage& page) { return matrix::run_matrix(daemon, id, page, *grid); });
  }
  // Indexed by the position of the alternative held in call.value, so the list has to keep the
  // order in which BrowserCall declares them. A wrong order would put another action's name in the
  // message.
  const std::string names[] = {"open", "back", "forward", "reload", "snapshot", "click", "hover", "press",
                               "screenshot", "eval", "wait", "console", "network", "tab", "find", "fill",
                               "errors", "inspect", "handoff", "emulate", "matrix", "login", "flow", "mock"};
  const std::size_t kind = call.value.index();
  // The bounds check covers alternatives added to BrowserCall without a name here; they are
  // reported as "this action".
  return Error((kind < std::size(names) ? names[kind] : std::string("this action")) + " is not available yet");
}

Out run_browser_actions(const vorod::StateHandle& state, const proto::SessionId& id, const proto::BrowserCall& call) {
  return run_browser_action(state, id, call);
}

}  // namespace browser
