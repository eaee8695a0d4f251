#include "cli/daemon/browser/page_events.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/duel/events.h"
#include "cli/daemon/browser/duel/open.h"
#include "cli/daemon/browser/flows/recording.h"
#include "cli/daemon/browser/history.h"
#include "cli/daemon/browser/issues.h"
#include "cli/daemon/browser/live.h"
#include "cli/daemon/browser/matrix/capture.h"
#include "cli/daemon/browser/page_log.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/guard/interception.h"
#include "cli/daemon/browser/states.h"
#include "cli/daemon/browser/tools/answer.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/noticed/noticed.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/base64.h"
#include "core/cdp/builders.h"
#include "core/cdp/connection.h"
#include "core/cdp/members.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/times.h"

namespace browser::page_events {
namespace {

using cdp::Json;

constexpr std::size_t kSetupStack = 256 * 1024;
constexpr auto kSetupLimit = std::chrono::seconds(10);
constexpr std::size_t kRecentFailures = 3;
// The load progress the live view shows at each stage of a page's load.
constexpr std::uint8_t kProgressStarted = 30, kProgressContent = 70, kProgressLoaded = 90;

std::string text_of(const Json& object, const char* key) { return std::string(cdp::text_view(object, key)); }

// The agent of the browser `key` whose context is `context`; lock held.
AgentEntry* agent_of_context(Registry& reg, const std::string& key, std::uint32_t generation,
                             const std::string& context) {
  if (context.empty()) return nullptr;
  for (auto& [id, agent] : reg.agents) {
    if (agent.key == key && agent.generation == generation && agent.context == context) return &agent;
  }
  return nullptr;
}

// The tab showing `target` in the browser `key`, with its agent; lock held.
std::pair<AgentEntry*, TabRecord*> tab_of_target(Registry& reg, const std::string& key, std::uint32_t generation,
                                                 const std::string& target) {
  for (auto& [id, agent] : reg.agents) {
    if (agent.key != key || agent.generation != generation) continue;
    for (TabRecord& tab : agent.tabs) {
      if (tab.target == target) return {&agent, &tab};
    }
  }
  return {nullptr, nullptr};
}

// Forgets a tab that closed; the active tab moves to the last one left.
void drop_tab(Registry& reg, AgentEntry& agent, std::uint32_t tab_id) {
  auto it = std::find_if(agent.tabs.begin(), agent.tabs.end(), [&](const TabRecord& t) { return t.id == tab_id; });
  if (it == agent.tabs.end()) return;
  if (!it->session.empty()) reg.pages.erase(it->session);
  agent.tabs.erase(it);
  if (agent.active == tab_id) {
    agent.active = 0;
    for (const TabRecord& t : agent.tabs) {
      if (!is_capture(t)) agent.active = t.id;
    }
  }
  touch(reg, agent);
}

// Lets a paused request go on unchanged: one of a page no agent owns (any
// more), which must not hang.
void release_unchanged(cdp::Connection& connection, std::string_view session, const Json& params) {
  if (std::optional<guard::PausedRequest> r = guard::read_paused(session, params)) {
    guard::continue_request(connection, *r, false);
  }
}

// Follows the frames of other sites a page (or such a frame) holds, each
// held at its start until it is set up.
Json frame_attach_params() {
  Json params = Json::object();
  params["autoAttach"] = true;
  params["waitForDebuggerOnStart"] = true;
  params["flatten"] = true;
  return params;
}

// A target attached under a page's session (or a followed frame's): a frame
// of another site is followed as part of that page's tab and every request
// it makes pauses for the guard; anything else (a worker) only goes on.
// Never waits: the commands of one session are carried out in order.
void frame_attached(Registry& reg, const std::string& key, std::uint32_t generation, std::string_view parent,
                    const Json& params) {
  BrowserEntry* browser = find_browser(reg, key, generation);
  const std::string child = text_of(params, "sessionId");
  if (!browser || !browser->connection || child.empty()) return;
  cdp::Connection& connection = *browser->connection;
  const Json info = params.value("targetInfo", Json::object());
  std::optional<PageRef> holder;
  if (auto page = reg.pages.find(std::string(parent)); page != reg.pages.end()) holder = page->second;
  if (auto frame = reg.frames.find(std::string(parent)); frame != reg.frames.end()) holder = frame->second;
  if (holder && text_of(info, "type") == "iframe") {
    reg.frames[child] = *holder;
    (void)cdp::cdp_send(connection, child, "Fetch.enable", guard::page_patterns(true, false, true));
    (void)cdp::cdp_send(connection, child, "Target.setAutoAttach", frame_attach_params());
  }
  if (params.value("waitingForDebugger", false)) {
    (void)cdp::cdp_send(connection, child, "Runtime.runIfWaitingForDebugger", Json::object());
  }
}

// An event of a followed frame: only its paused requests matter, judged as
// the tab's and answered on the frame's own session.
void frame_event(Registry& reg, const std::string& key, std::uint32_t generation, PageRef holder,
                 std::string_view method, std::string_view session, const Json& params) {
  if (method != "Fetch.requestPaused") return;
  BrowserEntry* browser = find_browser(reg, key, generation);
  if (!browser || !browser->connection) return;
  auto it = reg.agents.find(holder.agent);
  TabRecord* tab = it == reg.agents.end() ? nullptr : find_tab(it->second, holder.tab);
  if (!tab) {
    // Its page is gone: the request goes on unchanged rather than hang.
    return release_unchanged(*browser->connection, session, params);
  }
  states::on_request_paused(reg, browser->connection, it->second, *tab, params, session);
}

// Sets one page up: its domains, the agent's emulation, then lets it run.
// On its own thread, since it waits for replies.
void set_up_page(const std::shared_ptr<cdp::Connection>& connection, const std::string& session,
                 const proto::Emulation& emulation, bool waiting, PageRef page) {
  Json network = Json::object();
  network["maxTotalBufferSize"] = 8388608;
  network["maxResourceBufferSize"] = 1048576;
  network["maxPostDataSize"] = 4096;
  Json chooser = Json::object();
  chooser["enabled"] = true;
  Json steps = Json::array();
  const auto step = [&steps](const char* method, Json params) {
    Json s = Json::object();
    s["method"] = method;
    s["params"] = std::move(params);
    steps.push_back(std::move(s));
  };
  step("Page.enable", Json::object());
  // DOMContentLoaded, load and network idle move the live view's progress.
  step("Page.setLifecycleEventsEnabled", Json{{"enabled", true}});
  step("Runtime.enable", Json::object());
  step("Log.enable", Json::object());
  step("Inspector.enable", Json::object());
  step("Network.enable", std::move(network));
  step("Page.setInterceptFileChooserDialog", std::move(chooser));
  // The request guard sees the page's navigations before they leave.
  step("Fetch.enable", guard::page_patterns(true, false));
  // A frame of another site runs on a session of its own: followed, so that
  // its requests pause too.
  step("Target.setAutoAttach", frame_attach_params());
  // A new page has no emulation of its own: every part of the agent's is
  // applied, the size included.
  proto::Emulation none;
  none.viewport = std::make_tuple(std::uint16_t{0}, std::uint16_t{0}, false);
  const Json base = connection->user_agent();
  bool agent_set = false;
  for (Json& command : cdp::apply_emulation(base, none, emulation)) {
    if (command["method"] == "Emulation.setUserAgentOverride") agent_set = true;
    steps.push_back(std::move(command));
  }
  if (!agent_set && base.is_object() && base.contains("userAgent")) {
    const auto size = emulation.viewport.value_or(std::make_tuple(std::uint16_t{1280}, std::uint16_t{800}, false));
    step("Emulation.setUserAgentOverride", cdp::user_agent_override(base, std::get<0>(size), std::get<1>(size),
                                                                    std::get<2>(size), emulation.locale));
  }
  bool prepared = true;
  for (const Json& s : steps) {
    const std::string method = s["method"].get<std::string>();
    Result<Json> done = cdp::cdp_request(connection, session, method, s["params"], kSetupLimit);
    if (!done && !cdp::locale_override_taken(method, done.error())) {
      vorod::log("browser: " + done.error().text());
      prepared = false;
      break;
    }
  }
  if (waiting) {
    Result<Json> ran =
        cdp::cdp_request(connection, session, "Runtime.runIfWaitingForDebugger", Json::object(), kSetupLimit);
    if (!ran) {
      vorod::log("browser: " + ran.error().text());
      prepared = false;
    }
  }
  std::uint32_t refresh = 0;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(page.agent);
    // The tab may have been numbered again meanwhile (a capture tab told
    // apart from the agent's own): its session names it.
    if (auto ref = reg.pages.find(session); ref != reg.pages.end() && ref->second.agent == page.agent) {
      page.tab = ref->second.tab;
    }
    if (it != reg.agents.end()) {
      if (TabRecord* tab = find_tab(it->second, page.tab); tab && tab->session == session) {
        tab->prepared = prepared;
        tab->setup_failed = !prepared;
        if (prepared) refresh = ++tab->refreshes;
      }
      touch(reg, it->second);
    }
    reg.changed.notify_all();
  }
  publish_changed();
  // What the page did before its events were followed (a tab opened with
  // an address may have loaded by then) is read once now.
  if (refresh) refresh_history(connection, session, page, refresh);
}

}  // namespace

void refresh_history(const std::shared_ptr<cdp::Connection>& connection, const std::string& session, PageRef page,
                     std::uint32_t seq) {
  Result<NavigationHistory> history = read_history(connection, session, std::chrono::seconds(5));
  if (!history) return;
  std::string title;
  if (const HistoryEntry* entry = history->at_step(0)) title = entry->title;
  // The browser learns a new title from the page a little after the page
  // says it loaded; the page's own is current.
  Json ask = Json::object();
  ask["expression"] = "document.title";
  ask["returnByValue"] = true;
  Result<Json> own = cdp::cdp_request(connection, session, "Runtime.evaluate", ask, std::chrono::seconds(5));
  if (own && own->is_object() && (*own)["result"].is_object()) {
    const std::string text = text_of((*own)["result"], "value");
    if (!text.empty()) title = text;
  }
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(page.agent);
    if (it == reg.agents.end()) return;
    TabRecord* tab = find_tab(it->second, page.tab);
    if (!tab || tab->session != session || seq <= tab->refreshed) return;
    tab->refreshed = seq;
    tab->can_back = history->can_back();
    tab->can_forward = history->can_forward();
    if (!title.empty()) tab->title = title;
    touch(reg, it->second);
  }
  publish_changed();
}

namespace {

// The page sessions whose history is being read, each with whether it was
// asked for again meanwhile; guarded by the registry lock.
std::unordered_map<std::string, bool>& refreshing() {
  static std::unordered_map<std::string, bool> sessions;
  return sessions;
}

// Starts refresh_history for the tab; lock held. One read runs per tab at a
// time: the asks that come while it runs are folded into one more read after
// it, so that a burst of events costs the page (and whatever the agent waits
// for on it) two reads at most.
void start_refresh(Registry& reg, const AgentEntry& agent, TabRecord& tab) {
  BrowserEntry* browser = find_browser(reg, agent.key, agent.generation);
  if (!browser || tab.session.empty()) return;
  if (auto running = refreshing().find(tab.session); running != refreshing().end()) {
    running->second = true;
    return;
  }
  std::shared_ptr<cdp::Connection> connection = browser->connection;
  const std::string session = tab.session;
  const proto::SessionId agent_id = agent.id;
  std::uint32_t seq = ++tab.refreshes;
  refreshing().emplace(session, false);
  const auto reads = [connection, session, agent_id, seq]() mutable {
    for (;;) {
      // The tab may have been numbered again meanwhile: its session names it.
      PageRef page{agent_id, 0};
      {
        Registry& reg = registry();
        std::lock_guard<std::mutex> lock(reg.mu);
        auto ref = reg.pages.find(session);
        if (ref == reg.pages.end() || ref->second.agent != agent_id) {
          refreshing().erase(session);
          return;
        }
        page.tab = ref->second.tab;
      }
      refresh_history(connection, session, page, seq);
      Registry& reg = registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      auto running = refreshing().find(session);
      auto it = reg.agents.find(agent_id);
      TabRecord* tab = it == reg.agents.end() ? nullptr : find_tab(it->second, page.tab);
      if (running == refreshing().end() || !running->second || !tab || tab->session != session) {
        refreshing().erase(session);
        return;
      }
      running->second = false;
      seq = ++tab->refreshes;
    }
  };
  Status started = vorod::start_detached("browser-tick", reads, kSetupStack);
  if (!started) {
    refreshing().erase(session);
    vorod::log("browser: " + started.error().text());
  }
}

void attached(Registry& reg, const std::string& key, std::uint32_t generation, const Json& params) {
  const std::string session = text_of(params, "sessionId");
  const Json info = params.value("targetInfo", Json::object());
  const bool waiting = params.value("waitingForDebugger", false);
  BrowserEntry* browser = find_browser(reg, key, generation);
  if (!browser || session.empty()) return;
  // A duel screen's page is prepared by the duel.
  if (duel::on_attached(reg, key, generation, params)) return;
  AgentEntry* agent = agent_of_context(reg, key, generation, text_of(info, "browserContextId"));
  if (!agent || text_of(info, "type") != "page") {
    // Not a tab of an agent: it only must not stay paused.
    if (waiting) (void)cdp::cdp_send(*browser->connection, session, "Runtime.runIfWaitingForDebugger", Json::object());
    return;
  }
  const std::string target = text_of(info, "targetId");
  TabRecord* tab = nullptr;
  for (TabRecord& t : agent->tabs) {
    if (t.target == target) tab = &t;
  }
  if (!tab) {
    // Opened by the page itself, or before the command that opened it answered.
    // A capture tab's target is often attached before the command that made
    // it answers: a tab no page opened while one is asked for is taken for it
    // (open_hidden_tab puts a wrong guess right when the answer comes).
    const std::string opener = text_of(info, "openerId");
    const bool capture = !find_tab(*agent, kCaptureTab) &&
                         (is_capture_target(target) || (agent->captures_opening > 0 && opener.empty()));
    agent->tabs.push_back(TabRecord{});
    tab = &agent->tabs.back();
    tab->id = capture ? kCaptureTab : agent->next_tab++;
    tab->target = target;
    tab->opener = opener;
    if (agent->active == 0 && !capture) agent->active = tab->id;
  }
  if (!tab->session.empty()) reg.pages.erase(tab->session);
  tab->session = session;
  tab->prepared = false;
  tab->setup_failed = false;
  tab->url = text_of(info, "url");
  tab->title = text_of(info, "title");
  reg.pages[session] = PageRef{agent->id, tab->id};
  touch(reg, *agent);
  std::shared_ptr<cdp::Connection> connection = browser->connection;
  const proto::Emulation emulation = agent->emulation;
  const PageRef page{agent->id, tab->id};
  Status started = vorod::start_detached(
      "page-setup", [connection, session, emulation, waiting, page] {
        set_up_page(connection, session, emulation, waiting, page);
      },
      kSetupStack);
  if (!started) {
    vorod::log("browser: " + started.error().text());
    tab->setup_failed = true;
  }
}

void browser_event(Registry& reg, const std::string& key, std::uint32_t generation, std::string_view method,
                   const Json& params) {
  if (method == "Target.attachedToTarget") return attached(reg, key, generation, params);
  // The browser-level pauses: requests to the DevTools ports of this computer.
  if (method == "Fetch.requestPaused") return guard::on_browser_pause(reg, key, generation, params);
  if (method == "Target.targetInfoChanged") {
    const Json info = params.value("targetInfo", Json::object());
    auto [agent, tab] = tab_of_target(reg, key, generation, text_of(info, "targetId"));
    if (!tab) return;
    tab->url = text_of(info, "url");
    tab->title = text_of(info, "title");
    touch(reg, *agent);
    return;
  }
  if (method == "Target.targetDestroyed" || method == "Target.detachedFromTarget" ||
      method == "Target.targetCrashed") {
    duel::on_target_gone(reg, key, generation, method, params);
  }
  if (method == "Target.targetDestroyed" || method == "Target.detachedFromTarget") {
    auto [agent, tab] = tab_of_target(reg, key, generation, text_of(params, "targetId"));
    if (!tab) return;
    // A detach of another session of the same target leaves the tab alone.
    if (method == "Target.detachedFromTarget" && text_of(params, "sessionId") != tab->session) return;
    guard::forget_page(tab->session);
    drop_tab(reg, *agent, tab->id);
    return;
  }
  if (method == "Target.targetCrashed") {
    auto [agent, tab] = tab_of_target(reg, key, generation, text_of(params, "targetId"));
    if (!tab) return;
    tab->crashed = true;
    tab->loading = false;
    touch(reg, *agent);
  }
}

// Wakes the waiters of a change the live view does not show.
void wake(Registry& reg) {
  ++reg.sequence;
  reg.changed.notify_all();
}

// The tab's new console errors, for the project watchers' feed of page
// errors (never waiting: a full or closed feed drops them). A sealed page's
// errors stay with it.
void feed_errors(const AgentEntry& agent, const TabRecord& tab, std::uint64_t seq_before) {
  if (tools::tab_sealed(agent, tab)) return;
  const std::uint64_t now = times::now_ms();
  for (auto it = tab.console.rbegin(); it != tab.console.rend() && it->seq > seq_before; ++it) {
    if (it->level != ConsoleLevel::Error) continue;
    vorod::noticed::PageErrorEvent event;
    event.url = tab.url;
    event.text = it->text;
    event.location = it->location;
    event.agent = agent.id;
    event.at = now;
    event.tab = tab.id;
    event.entry = it->navigation;
    (void)vorod::noticed::send_page_error(std::move(event));
  }
}

void page_event(Registry& reg, std::string_view method, std::string_view session, const Json& params,
                std::optional<std::string>& picture) {
  auto page = reg.pages.find(session);
  if (page == reg.pages.end()) return;
  auto it = reg.agents.find(page->second.agent);
  if (it == reg.agents.end()) return;
  if (method == "Page.screencastFrame") {
    return live::on_screencast_frame(reg, it->second, std::string(session), params, std::move(picture),
                                     times::now_ms());
  }
  TabRecord* tab = find_tab(it->second, page->second.tab);
  if (!tab) {
    // A request of a page whose tab is gone goes on unchanged, as
    // one of a page no agent owns: a pause left unanswered would hang it.
    if (method == "Fetch.requestPaused") {
      BrowserEntry* browser = find_browser(reg, it->second.key, it->second.generation);
      if (browser && browser->connection) release_unchanged(*browser->connection, session, params);
    }
    return;
  }
  AgentEntry& agent = it->second;
  if (method == "Fetch.requestPaused") {
    BrowserEntry* browser = find_browser(reg, agent.key, agent.generation);
    std::shared_ptr<cdp::Connection> connection = browser ? browser->connection : nullptr;
    // A forced state answers first what it takes; the guard judges the rest.
    return states::on_request_paused(reg, connection, agent, *tab, params);
  }
  if (method == "Runtime.bindingCalled") {
    flows::on_binding_called(agent, *tab, params);
    return touch(reg, agent);
  }
  const std::uint32_t errors_before = tab->console_errors;
  const std::uint64_t seq_before = tab->console_seq;
  const bool logged = page_log::on_event(*tab, method, params);
  if (logged) count_errors(agent, *tab, method, params, errors_before);
  if (logged && tab->console_seq != seq_before) feed_errors(agent, *tab, seq_before);
  if (logged && (method == "Network.responseReceived" || method == "Network.loadingFailed")) {
    if (std::optional<std::string> line = page_log::failure_line(*tab, cdp::text_view(params, "requestId"))) {
      if (!tools::tab_sealed(agent, *tab)) {
        agent.recent_failures.push_back(std::move(*line));
        while (agent.recent_failures.size() > kRecentFailures) agent.recent_failures.pop_front();
      }
      touch(reg, agent);
    }
  }
  if (logged && !method.starts_with("Network.")) {
    // The live view counts the document's errors.
    if (tab->console_errors != errors_before) return touch(reg, agent);
    return wake(reg);
  }
  if (method == "Page.frameNavigated") {
    const Json frame = params.value("frame", Json::object());
    if (frame.contains("parentId")) {
      if (const std::string id = text_of(frame, "id"); !id.empty()) tab->child_frames.insert(id);
      return;
    }
    tab->url = text_of(frame, "url") + text_of(frame, "urlFragment");
    // Its document: the source maps cached for the page go with it.
    tab->document = text_of(frame, "loaderId");
    ++tab->generation;
    page_log::on_navigation(*tab);
    page_log::document_committed(*tab, text_of(frame, "loaderId"));
    tab->isolated_world.reset();
    tab->dialog.reset();
    tab->file_chooser.reset();
    control::on_navigated(agent, tab->url);
    flows::on_page_address(agent, *tab);
    // A new document ends an eval's narrowing.
    if (guard::is_narrowed(*tab)) {
      if (BrowserEntry* browser = find_browser(reg, agent.key, agent.generation); browser && browser->connection) {
        guard::lift_narrowing(*browser->connection, *tab);
      }
    }
    if (tab->forced) {
      BrowserEntry* browser = find_browser(reg, agent.key, agent.generation);
      states::on_navigated(browser ? browser->connection.get() : nullptr, agent, *tab);
    }
    // The new document's history and title are read at its DOMContentLoaded
    // and its load; a page restored from the back-forward cache has neither.
    if (text_of(params, "type") == "BackForwardCacheRestore") start_refresh(reg, agent, *tab);
  } else if (method == "Page.frameAttached") {
    const std::string id = text_of(params, "frameId");
    if (!id.empty() && id != tab->target) tab->child_frames.insert(id);
  } else if (method == "Page.frameDetached") {
    // A frame swapped into a process of its own stays attached.
    if (text_of(params, "reason") != "swap") tab->child_frames.erase(text_of(params, "frameId"));
  } else if (method == "Page.navigatedWithinDocument") {
    if (text_of(params, "frameId") != tab->target) return;
    tab->url = text_of(params, "url");
    flows::on_page_address(agent, *tab);
    start_refresh(reg, agent, *tab);
  } else if (method == "Page.frameStartedLoading" || method == "Page.frameStoppedLoading") {
    if (text_of(params, "frameId") != tab->target) return;
    tab->loading = method == "Page.frameStartedLoading";
    if (tab->loading) {
      ++tab->started_loads;
      tab->progress = kProgressStarted;
      tab->progress_at = times::now_ms();
    }
  } else if (method == "Page.lifecycleEvent") {
    if (text_of(params, "frameId") != tab->target) return;
    const std::string name = text_of(params, "name");
    if (name == "DOMContentLoaded") {
      tab->progress = kProgressContent;
    } else if (name == "load") {
      tab->progress = kProgressLoaded;
    } else if (name == "networkIdle") {
      // While the main frame loads, an idle network is the previous
      // document's, late: the new one's load is not over.
      if (tab->loading) return;
      tab->progress = 0;
    } else {
      return;
    }
    tab->progress_at = times::now_ms();
  } else if (method == "Page.frameRequestedNavigation") {
    if (text_of(params, "frameId") != tab->target) return;
    const std::string disposition = text_of(params, "disposition");
    if (!disposition.empty() && disposition != "currentTab") return;
    ++tab->requested_navigations;
  } else if (method == "Network.responseReceived") {
    // The status of the main frame's document, for the answers that name it.
    if (cdp::text_view(params, "type") != "Document" || cdp::text_view(params, "frameId") != tab->target) return;
    const Json response = params.value("response", Json::object());
    if (auto status = response.find("status"); status != response.end() && status->is_number_integer()) {
      const std::int64_t code = status->get<std::int64_t>();
      if (code >= 0 && code <= 65535) tab->http_status = static_cast<std::uint16_t>(code);
    }
    return;
  } else if (method == "Network.requestWillBeSent") {
    const std::string_view type = cdp::text_view(params, "type");
    if (type == "EventSource" || (type == "Document" && cdp::text_view(params, "frameId") != tab->target)) return;
    // A redirect comes again under the same id: it is still one request.
    const std::string_view id = cdp::text_view(params, "requestId");
    if (tab->counted_requests.contains(id)) return;
    tab->counted_requests.emplace(id);
    tab->requests_in_flight = static_cast<std::uint32_t>(tab->counted_requests.size());
    return wake(reg);
  } else if (method == "Network.loadingFinished" || method == "Network.loadingFailed") {
    auto counted = tab->counted_requests.find(cdp::text_view(params, "requestId"));
    if (counted == tab->counted_requests.end()) return;
    tab->counted_requests.erase(counted);
    tab->requests_in_flight = static_cast<std::uint32_t>(tab->counted_requests.size());
    return wake(reg);
  } else if (method == "Page.loadEventFired" || method == "Page.domContentEventFired") {
    // Read at DOMContentLoaded, and again at the load: what a page's scripts
    // set once its frames and images loaded (often its title) comes between.
    if (method == "Page.loadEventFired") tab->loading = false;
    start_refresh(reg, agent, *tab);
  } else if (method == "Page.javascriptDialogOpening") {
    const std::string type = text_of(params, "type");
    if (type == "beforeunload") {
      // Leaving a page is never held up by it, nor remembered.
      Json accept = Json::object();
      accept["accept"] = true;
      if (BrowserEntry* browser = find_browser(reg, agent.key, agent.generation)) {
        (void)cdp::cdp_send(*browser->connection, session, "Page.handleJavaScriptDialog", accept);
      }
      return;
    }
    proto::LiveDialog dialog;
    dialog.kind = type == "confirm"  ? proto::DialogKind::Confirm
                  : type == "prompt" ? proto::DialogKind::Prompt
                                     : proto::DialogKind::Alert;
    dialog.origin = text_of(params, "url");
    dialog.message = text_of(params, "message");
    dialog.default_text = text_of(params, "defaultPrompt");
    tab->dialog = std::move(dialog);
  } else if (method == "Page.javascriptDialogClosed") {
    tab->dialog.reset();
  } else if (method == "Page.fileChooserOpened") {
    const Json node = params.value("backendNodeId", Json());
    const bool named = node.is_number_integer() &&
                       !(node.is_number_unsigned() && node.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX));
    tab->file_chooser = named ? node.get<std::int64_t>() : 0;
  } else if (method == "Inspector.targetCrashed") {
    tab->crashed = true;
    tab->loading = false;
  } else {
    return;
  }
  touch(reg, agent);
}

// Why a browser that the daemon did not end went, as far as its processes
// tell: the browser's own process gone, else its holder, else the connection.
std::string ended_cause(const BrowserEntry& browser) {
  if (browser.pid && process_ended(browser.pid)) {
    return i18n::tr("its process %{pid} is gone", {{"pid", std::to_string(browser.pid)}});
  }
  if (browser.holder_pid && process_ended(browser.holder_pid)) {
    return i18n::tr("its holder %{pid} is gone", {{"pid", std::to_string(browser.holder_pid)}});
  }
  return i18n::tr("its DevTools connection closed");
}

}  // namespace

void route(const std::string& key, std::uint32_t generation, std::string_view method, std::string_view session,
           const Json& given) {
  static const Json kNone = Json::object();
  const Json& params = given.is_object() ? given : kNone;
  // A frame's picture is the one large piece of an event: it is decoded
  // before the lock, so the other readers do not wait for it.
  std::optional<std::string> picture;
  if (method == "Page.screencastFrame") {
    auto data = params.find("data");
    if (data != params.end() && data->is_string()) {
      Result<std::string> decoded = base64::decode(data->get_ref<const std::string&>());
      if (decoded) picture = std::move(*decoded);
    }
  }
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    try {
      if (session.empty()) {
        browser_event(reg, key, generation, method, params);
      } else if (const proto::SessionId* screen = duel::screen_of_session(reg, session)) {
        // A duel screen's page.
        duel::on_screen_event(reg, *screen, times::now_ms(), method, session, params, key, generation);
      } else if (method == "Target.attachedToTarget") {
        frame_attached(reg, key, generation, session, params);
      } else if (method == "Target.detachedFromTarget") {
        reg.frames.erase(text_of(params, "sessionId"));
      } else if (auto frame = reg.frames.find(session); frame != reg.frames.end()) {
        frame_event(reg, key, generation, frame->second, method, session, params);
      } else if (method == "Fetch.requestPaused" && !reg.pages.contains(session)) {
        // A page no agent owns (a session an earlier run attached): released unchanged.
        if (BrowserEntry* browser = find_browser(reg, key, generation); browser && browser->connection) {
          release_unchanged(*browser->connection, session, params);
        }
      } else {
        page_event(reg, method, session, params, picture);
      }
    } catch (const std::exception& e) {
      // A member of an unexpected type: the event is dropped, the reader goes on.
      vorod::log("browser: " + std::string(method) + ": " + e.what());
    }
    ++reg.sequence;
    reg.changed.notify_all();
  }
  publish_changed();
}

void browser_closed(const std::string& key, std::uint32_t generation) {
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.browsers.find(key);
    // A browser the daemon ends itself is no news to its agents.
    std::optional<std::string> cause;
    if (it != reg.browsers.end() && it->second.generation == generation) {
      if (!it->second.closing) {
        cause = ended_cause(it->second);
        vorod::log("browser of " + paths::tildify(it->second.project) + " ended: " + *cause);
      }
      reg.browsers.erase(it);
    }
    guard::install_interception(reg);
    duel::on_browser_closed(reg, key, generation);
    for (auto& [id, agent] : reg.agents) {
      if (agent.key != key || agent.generation != generation || !agent.context) continue;
      agent.saved_tabs.clear();
      for (const TabRecord& tab : agent.tabs) {
        agent.saved_tabs.push_back({tab.id, tab.url, tab.title});
        if (!tab.session.empty()) reg.pages.erase(tab.session);
      }
      agent.tabs.clear();
      agent.context.reset();
      agent.phase = proto::LivePhase::Closed;
      if (cause) {
        agent.browser_ended = cause;
        const std::uint32_t seq = agent.notice ? agent.notice->seq + 1 : 1;
        agent.notice = proto::LiveNote{seq, browser_ended_text(*cause), std::nullopt};
      }
      touch(reg, agent);
    }
    reg.changed.notify_all();
  }
  publish_changed();
}

std::string browser_ended_text(const std::string& cause) {
  return i18n::tr("the browser ended: %{cause}; the next browser call opens a new one", {{"cause", cause}});
}

std::string browser_reopened_note(const std::string& cause) {
  return i18n::tr("the browser ended earlier (%{cause}): the pages it showed are gone; this is a new browser",
                  {{"cause", cause}});
}

}  // namespace browser::page_events
