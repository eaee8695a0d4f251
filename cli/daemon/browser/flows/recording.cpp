/*
 * Records what a person does in an agent's browser page and turns it into a saved flow.
 * record_flow() registers a recording, then installs a script in the page that reports through a
 * binding; the binding calls, address changes and notes are appended as events. save_flow() takes
 * the recording out, filters it by sealed sites, converts, masks and writes it, while
 * discard_recording() drops it. The map of recordings and the agent's `recording` mark share the
 * registry's lock and belong together: live_recording() drops a recording whose mark was cleared.
 */
#include "cli/daemon/browser/flows/recording.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/flows/audit.h"
#include "cli/daemon/browser/hosts.h"
#include "cli/daemon/browser/logins.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/settings.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/cdp/connection.h"
#include "core/flow/convert.h"
#include "core/flow/mask.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/logins/store.h"
#include "core/proto/server_msg.h"
#include "core/vault/index.h"

namespace flows {
namespace {

using Json = nlohmann::ordered_json;
using browser::AgentEntry;
using browser::Registry;

constexpr std::chrono::seconds kSetupLimit{30};

// The recordings by agent; guarded by the registry's lock.
std::map<proto::SessionId, AgentRecording>& recordings() {
  static std::map<proto::SessionId, AgentRecording> all;
  return all;
}

// The count goes into the binding and world names, so calls from an earlier recording's script do
// not match the current one.
std::atomic<std::uint64_t> starts{1};

bool web_address(const std::string& address) { return address.size() >= 4 && address.starts_with("http"); }

// Compares origins, so a seal covers the pages of the whole origin and not just one address.
bool sealed_in(const std::vector<std::string>& origins, const std::string& address) {
  return std::find(origins.begin(), origins.end(), browser::origin(address)) != origins.end();
}

bool sealed(const AgentEntry& agent, const std::string& address) { return sealed_in(agent.sealed, address); }

// What the recording keeps of an event recorded at `address`: nothing on a
// site sealed before it began, the shape without values on one sealed since.
std::optional<FlowEvent> kept_event(const AgentRecording& r, const std::vector<std::string>& seals,
                                    const std::string& address, FlowEvent event) {
  // With seals {A, B} and A sealed before the start, an event at A is dropped, one at B keeps its
  // shape alone and one at C passes whole, as does one at an address that is not http.
  if (!web_address(address) || !sealed_in(seals, address)) return event;
  if (sealed_in(r.sealed_before, address)) return std::nullopt;
  return sealed_shape(std::move(event));
}

// The recording of the agent while the entry still marks one; a recording
// the user's giving back ended (the entry's mark cleared) is dropped here.
AgentRecording* live_recording(AgentEntry& agent) {
  // Needs the registry's lock; the pointer is good until the recording is erased, so it must not
  // be kept past the lock.
  auto it = recordings().find(agent.id);
  if (it == recordings().end()) return nullptr;
  if (!agent.recording) {
    recordings().erase(it);
    return nullptr;
  }
  return &it->second;
}

// The lock ends with the inner block, before publish_agent() runs. The number goes up by one from
// the former notice, so the same text shown twice still differs.
void show(vorod::DaemonState& state, const proto::SessionId& id, const std::string& text) {
  {
    Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return;
    AgentEntry& agent = it->second;
    const std::uint32_t seq = agent.notice ? agent.notice->seq + 1 : 1;
    agent.notice = proto::LiveNote{seq, text, std::nullopt};
    browser::touch(reg, agent);
  }
  browser::publish_agent(state, id);
}

std::string split_join(std::string_view text) { return clean_text(text, std::string_view::npos); }

}  // namespace

const AgentRecording* recording_of(const proto::SessionId& agent) {
  auto it = recordings().find(agent);
  return it == recordings().end() ? nullptr : &it->second;
}

std::optional<proto::Recording> recording_view(const AgentEntry& agent) {
  const AgentRecording* r = agent.recording ? recording_of(agent.id) : nullptr;
  if (!r) return std::nullopt;
  std::vector<FlowEvent> events;
  events.reserve(r->events.size());
  for (const auto& [address, event] : r->events) events.push_back(event);
  const RecordingCount count = count_recording(events);
  return proto::Recording{count.steps, count.sign_in};
}

// Moves the recording out under the caller's lock, so of two callers the second gets none.
std::optional<AgentRecording> stop_recording(Registry& reg, const proto::SessionId& id) {
  auto it = recordings().find(id);
  if (it == recordings().end()) return std::nullopt;
  AgentRecording taken = std::move(it->second);
  recordings().erase(it);
  auto agent = reg.agents.find(id);
  // The agent's entry may be gone already; the events are still handed over so that they can be
  // saved.
  if (agent == reg.agents.end()) return taken;
  agent->second.recording = false;
  browser::touch(reg, agent->second);
  const auto tab = std::find_if(agent->second.tabs.begin(), agent->second.tabs.end(),
                                [&](const browser::TabRecord& t) { return t.target == taken.page; });
  browser::BrowserEntry* b = browser::find_browser(reg, agent->second.key, agent->second.generation);
  // The page is cleaned up if its tab still has a session in the same browser generation. The
  // script's identifier is unset when setup ended before it arrived.
  if (tab != agent->second.tabs.end() && !tab->session.empty() && b && b->connection) {
    if (taken.script) {
      (void)cdp::cdp_send(*b->connection, tab->session, "Page.removeScriptToEvaluateOnNewDocument",
                          Json{{"identifier", *taken.script}});
    }
    (void)cdp::cdp_send(*b->connection, tab->session, "Runtime.removeBinding", Json{{"name", taken.binding}});
  }
  return taken;
}

// Takes an event from the recorded tab while a person has control, so what the agent does itself
// is not recorded through here. The name check drops calls of other bindings.
void on_binding_called(AgentEntry& agent, const browser::TabRecord& tab, const Json& params) {
  AgentRecording* r = live_recording(agent);
  if (!r || r->page != tab.target || !agent.control.is<proto::Control::Person>()) return;
  auto name = params.find("name");
  if (name == params.end() || !name->is_string() || *name != r->binding) return;
  if (r->events.size() >= kMaxEvents) return;
  auto payload = params.find("payload");
  if (payload == params.end() || !payload->is_string()) return;
  Result<Json> message = json::parse(payload->get<std::string>());
  if (!message) return;
  std::optional<FlowEvent> event = parse_event(*message);
  // The address comes from the tab's record, not from the page's message, and decides which seal
  // applies.
  if (event) event = kept_event(*r, agent.sealed, tab.url, std::move(*event));
  if (!event) return;
  r->events.emplace_back(tab.url, std::move(*event));
  agent.changed = true;
}

// After mark_open() the next new address becomes an Open, otherwise a WentTo: mark, A, A, B gives
// Open A, WentTo B. Just the last event is compared, so A coming again after a click is recorded
// again. An address that is not http returns early and leaves the mark for the one that follows.
void on_page_address(AgentEntry& agent, const browser::TabRecord& tab) {
  AgentRecording* r = live_recording(agent);
  if (!r || r->page != tab.target || !web_address(tab.url) || r->events.size() >= kMaxEvents) return;
  if (!r->events.empty()) {
    const FlowEvent& last = r->events.back().second;
    const auto* open = std::get_if<FlowEvent::Open>(&last.kind);
    const auto* went = std::get_if<FlowEvent::WentTo>(&last.kind);
    if ((open && open->url == tab.url) || (went && went->url == tab.url)) {
      r->open_mark = false;
      return;
    }
  }
  if (r->open_mark) {
    r->events.emplace_back(tab.url, FlowEvent{FlowEvent::Open{tab.url}});
  } else {
    r->events.emplace_back(tab.url, FlowEvent{FlowEvent::WentTo{tab.url}});
  }
  r->open_mark = false;
  agent.changed = true;
}

// Has to come before the address is reported, since on_page_address() uses up the mark.
void mark_open(AgentEntry& agent) {
  if (AgentRecording* r = live_recording(agent)) r->open_mark = true;
}

void add_note(AgentEntry& agent, const std::string& text) {
  const std::string note = split_join(text);
  AgentRecording* r = live_recording(agent);
  if (note.empty() || !r) return;
  // The note is filed under the active tab's address so that a seal on that site applies to it
  // when saving; without a tab the address is empty and the note passes unchanged.
  const browser::TabRecord* tab = browser::find_tab(agent, agent.active);
  r->events.emplace_back(tab ? tab->url : std::string(), FlowEvent{FlowEvent::Note{note}});
  agent.changed = true;
}

bool begin_recording(AgentEntry& agent, const browser::TabRecord& tab, const std::string& binding,
                     const std::string& world) {
  if (live_recording(agent)) return false;
  AgentRecording r;
  r.page = tab.target;
  r.binding = binding;
  r.world = world;
  // This copy is what later tells a site sealed before the start from one sealed since.
  r.sealed_before = agent.sealed;
  if (web_address(tab.url) && !sealed(agent, tab.url)) r.events.emplace_back(tab.url, FlowEvent{FlowEvent::Open{tab.url}});
  recordings()[agent.id] = std::move(r);
  agent.recording = true;
  agent.changed = true;
  return true;
}

void record_flow(const vorod::StateHandle& state, const proto::SessionId& id, bool from_phone) {
  control::open_url(state, id, from_phone, false);
  std::optional<browser::AgentPage> page = browser::active_page_locked(id);
  if (!page) return show(*state, id, i18n::tr("Open a page before recording a flow"));
  const std::uint64_t n = starts.fetch_add(1);
  const std::string binding = "__voroFlow" + std::to_string(n) + "_" + proto::Uuid::random().text().substr(0, 8);
  const std::string world = "voro-flow-" + std::to_string(n);
  std::string frame;
  {
    Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end() || live_recording(it->second)) return;
    const browser::TabRecord* tab = browser::find_tab(it->second, page->tab);
    // The page was read under an earlier hold of the lock, so its tab may have closed or changed
    // session since; the start then ends without a notice.
    if (!tab || tab->session != page->session) return;
    frame = tab->target;
    // The recording exists before the script runs, so the first binding call finds it.
    if (!begin_recording(it->second, *tab, binding, world)) return;
    browser::touch(reg, it->second);
  }
  browser::publish_agent(*state, id);

  const std::string source = "(" + recording_script() + ")(" + Json(binding).dump() + ")";
  // The binding comes first because the script reports through it. The script is then added for
  // documents loaded later and, as that does not reach the one already open, run there in an
  // isolated world. Four requests of up to 30 seconds can take 120, so the lock is taken just to
  // store the identifier.
  auto setup = [&]() -> Status {
    Result<Json> bound = cdp::cdp_request(page->connection, page->session, "Runtime.addBinding",
                                          Json{{"name", binding}, {"executionContextName", world}}, kSetupLimit);
    if (!bound) return bound.error().context("Runtime.addBinding");
    Result<Json> added = cdp::cdp_request(page->connection, page->session, "Page.addScriptToEvaluateOnNewDocument",
                                          Json{{"source", source}, {"worldName", world}}, kSetupLimit);
    if (!added) return added.error().context("Page.addScriptToEvaluateOnNewDocument");
    if (auto identifier = added->find("identifier"); identifier != added->end() && identifier->is_string()) {
      Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      auto it = recordings().find(id);
      // While the request waited, the recording may have ended and another begun; the binding name
      // shows whether this is still the same one.
      if (it != recordings().end() && it->second.binding == binding) it->second.script = identifier->get<std::string>();
    }
    Result<Json> made = cdp::cdp_request(page->connection, page->session, "Page.createIsolatedWorld",
                                         Json{{"frameId", frame}, {"worldName", world}, {"grantUniveralAccess", false}},
                                         kSetupLimit);
    if (!made) return made.error().context("Page.createIsolatedWorld");
    Result<Json> ran = cdp::cdp_request(page->connection, page->session, "Runtime.evaluate",
                                        Json{{"expression", source}, {"contextId", made->value("executionContextId", Json())}},
                                        kSetupLimit);
    if (!ran) return ran.error().context("Runtime.evaluate");
    // A script that throws still gives a successful Runtime.evaluate answer, with the exception
    // reported inside it.
    if (ran->contains("exceptionDetails")) return Error("the recording script did not start");
    return {};
  };
  if (Status done = setup(); !done) {
    vorod::log("browser: could not record a flow: " + done.error().text());
    {
      Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      auto it = recordings().find(id);
      // Ends this start's own recording and not a newer one. show() locks the same mutex, so it
      // has to come after the block.
      if (it != recordings().end() && it->second.binding == binding) (void)stop_recording(reg, id);
    }
    return show(*state, id, i18n::tr("Could not record on this page. Reload and try again."));
  }
  audit_recording_started(id);
}

// The name and session are checked before the recording is taken, so those errors leave it
// running. Past stop_recording() it is out of the map, and a later error does not put it back.
Result<std::string> save_flow(const vorod::StateHandle& state, const proto::SessionId& id, const std::string& name,
                              const std::optional<std::string>& description, const std::optional<std::string>& login) {
  const std::string stem = slug(name);
  if (stem.empty()) {
    return Error(i18n::tr("Not saved: %{e}", {{"e", i18n::tr("give the flow a name, with letters or numbers")}}));
  }
  vorod::SessionHandle session = vorod::session(*state, id);
  if (!session) return Error(i18n::tr("Not saved: the agent no longer exists"));
  const proto::SessionInfo info = session->info();
  const std::filesystem::path project = info.project.empty() ? info.cwd : info.project;
  std::optional<std::string> in_use;
  std::vector<FlowEvent> events;
  {
    Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it != reg.agents.end()) in_use = it->second.login;
    std::optional<AgentRecording> taken = stop_recording(reg, id);
    if (!taken) return Error(i18n::tr("There is no recording to save"));
    // A site sealed after an event was recorded there (the password typed
    // after the e-mail) takes the values of its earlier events too.
    const std::vector<std::string> seals = it != reg.agents.end() ? it->second.sealed : std::vector<std::string>();
    events.reserve(taken->events.size());
    for (auto& [address, event] : taken->events) {
      if (std::optional<FlowEvent> kept = kept_event(*taken, seals, address, std::move(event))) {
        events.push_back(std::move(*kept));
      }
    }
  }
  flow::Flow flow = flow_from_events(events);
  if (flow.steps.empty()) return Error(i18n::tr("Nothing to save: the recording has no steps"));
  if (description) {
    const std::string given = split_join(*description);
    // "Log in" given over "Opens the shop" becomes "Log in. Opens the shop".
    if (!given.empty()) flow.description = flow.description.empty() ? given : given + ". " + flow.description;
  }
  const bool signs_in = std::any_of(flow.steps.begin(), flow.steps.end(),
                                    [](const flow::Step& s) { return s.action.is<flow::Action::SignIn>(); });
  std::optional<std::string> login_note;
  // The login in use is the default; one named by the caller replaces it when the flow has a
  // sign-in step and the store holds that login.
  flow.login = in_use;
  if (login && !split_join(*login).empty() && signs_in) {
    const std::string saved = logins::save(state, id, *login, false, {});
    // Success is judged by finding the login in the store, not by the text save() returned, which
    // joins the answer when the login is missing.
    if (std::optional<std::string> found = logins::find(project, split_join(*login))) {
      flow.login = *found;
    } else {
      login_note = saved;
    }
  }
  // Files travel with the repository: what the vault knows or the secret
  // finder flags never lands in one.
  mask_for_repository(flow, *vault::current_index());
  if (Status written = write_flow(flow_path(project, stem), flow); !written) {
    return Error(i18n::tr("Could not save the flow: %{e}", {{"e", written.error().text()}}));
  }
  vorod::broadcast(*state, proto::ServerMsg::BrowserSettings{browser::settings_overview(*state)}, true);
  audit_flow_saved(id, stem, flow.steps.size());
  // Names the stem, which is also the file's name and may differ from the name given.
  std::string answer = i18n::tr("Flow \u201c%{name}\u201d saved in %{dir}/%{name}.json: the project's agents run it with %{tool}",
                                {{"name", stem}, {"dir", std::string(kFlowsDir)}, {"tool", "voro_flow_run"}});
  if (login_note) answer += ". " + *login_note;
  return answer;
}

// Runs save_flow() to its end on the calling thread; its answer or error text is shown as the
// agent's notice.
void save_in_background(const vorod::StateHandle& state, const proto::SessionId& id, const std::string& name,
                        const std::optional<std::string>& description, const std::optional<std::string>& login) {
  Result<std::string> saved = save_flow(state, id, name, description, login);
  show(*state, id, saved ? *saved : saved.error().text());
}

void discard_recording(const vorod::StateHandle& state, const proto::SessionId& id) {
  {
    Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    (void)stop_recording(reg, id);
  }
  show(*state, id, i18n::tr("Recording discarded"));
}

}  // namespace flows
