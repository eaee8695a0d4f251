/*
 * Gives each agent a page in its project's browser and takes browsers down again. ensure_page is
 * the main path: it starts or finds the browser through open_browser, makes the agent's context,
 * rebuilds parked tabs in it, then waits in wait_ready until the chosen tab is set up. The
 * registry, guarded by reg.mu, is the state shared with the reader thread that routes browser
 * events. Requests that wait for a reply run with that lock released, so code looks entries up
 * again after each one instead of keeping references.
 */
#include "cli/daemon/browser/pages.h"

#include <signal.h>

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/guard/interception.h"
#include "cli/daemon/browser/audit.h"
#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/launch.h"
#include "cli/daemon/browser/logins.h"
#include "cli/daemon/browser/logins/shared_jar.h"
#include "cli/daemon/browser/page_events.h"
#include "cli/daemon/browser/park.h"
#include "cli/daemon/browser/state.h"
#include "cli/daemon/browser/tools/answer.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/cdp/builders.h"
#include "core/cdp/connection.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/live.h"
#include "core/versioned.h"

namespace browser {
namespace {

namespace fs = std::filesystem;
using cdp::Json;
using i18n::tr;

// Counts for each request by itself, not for a whole operation: restoring three tabs makes three
// createTarget requests, each with its own 10 seconds.
constexpr auto kCommandLimit = std::chrono::seconds(10);
constexpr std::size_t kReaderStack = 1024 * 1024;
// One grace for the holder and the browser together, since end_browser sets a single deadline for
// both.
constexpr auto kEndGrace = std::chrono::seconds(8);
constexpr auto kEndPoll = std::chrono::milliseconds(50);

// Kept untranslated here; each use passes it through tr().
const char* const kNotReady = "the page did not become ready";

// The running browser of `key`; lock held.
BrowserEntry* running(Registry& reg, const std::string& key) {
  auto it = reg.browsers.find(key);
  if (it == reg.browsers.end()) return nullptr;
  // Asks find_browser with the entry's own generation, so an entry that find_browser turns down
  // counts as not running here too, and open_browser then launches a new one.
  return find_browser(reg, key, it->second.generation);
}

// Ends a browser whose connection could not be used.
void end_browser(std::uint32_t holder, std::uint32_t pid) {
  // A pid of 0 means there is no such process. It must not reach kill, which would take 0 as the
  // caller's own process group and signal the daemon itself.
  if (holder > 0) ::kill(static_cast<pid_t>(holder), SIGTERM);
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kEndGrace;
  // Leaves as soon as both processes have ended; otherwise it looks every 50 ms, about 160 times
  // in the 8 seconds, before force is used.
  while (std::chrono::steady_clock::now() < deadline && !(process_ended(holder) && process_ended(pid))) {
    std::this_thread::sleep_for(kEndPoll);
  }
  // The negative pid addresses the process group with that id, so child processes still in the
  // browser's group are killed with it. The holder is killed as a single process.
  if (!process_ended(pid)) ::kill(-static_cast<pid_t>(pid), SIGKILL);
  if (!process_ended(holder)) ::kill(static_cast<pid_t>(holder), SIGKILL);
}

// The project folder of the session: its project, else its folder.
Result<fs::path> project_of(vorod::DaemonState& state, const proto::SessionId& id) {
  Result<vorod::SessionHandle> found = vorod::require_session(vorod::session(state, id), id);
  if (!found) return std::move(found).error();
  proto::SessionInfo info = (*found)->info();
  return info.project.empty() ? info.cwd : info.project;
}

// Records a failure to make the agent's page: the phase it leaves and the
// cause as the view's notice.
Error failed_page(vorod::DaemonState& state, const proto::SessionId& id, Error error, proto::LivePhase phase) {
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it != reg.agents.end()) {
      AgentEntry& agent = it->second;
      agent.phase = phase;
      // A new number marks a new notice even when the text is the same: after seq 4 comes 5.
      // Without a notice it starts at 1, which is also the case after ensure_page has cleared the
      // old one.
      const std::uint32_t seq = agent.notice ? agent.notice->seq + 1 : 1;
      agent.notice = proto::LiveNote{seq, error.text(), std::nullopt};
      touch(reg, agent);
    }
  }
  publish_agent(state, id);
  return error;
}

// The tab showing `target`, added as the agent's next tab when it is not
// known yet, made the active one; lock held.
TabRecord& tab_for_target(AgentEntry& agent, const std::string& target) {
  // A target that already has a record gets no second one; it just becomes the active tab.
  for (TabRecord& tab : agent.tabs) {
    if (tab.target == target) {
      agent.active = tab.id;
      return tab;
    }
  }
  agent.tabs.push_back(TabRecord{});
  TabRecord& tab = agent.tabs.back();
  // The number comes from a counter and not from the position in the list. ensure_page clears the
  // list without resetting the counter, so a later tab does not take over the number of a dropped
  // one.
  tab.id = agent.next_tab++;
  tab.target = target;
  agent.active = tab.id;
  return tab;
}

// Waits until the agent's tab of `target` is set up (or failed, crashed or
// went); the page when it is ready. Lock held through `lock`.
std::optional<AgentPage> wait_ready(Registry& reg, std::unique_lock<std::mutex>& lock, const proto::SessionId& id,
                                    const std::string& target) {
  const auto deadline = std::chrono::steady_clock::now() + kPageReady;
  std::optional<AgentPage> page;
  // The wait releases the lock while it sleeps, so other threads can change the registry, and the
  // condition has to find the agent and tab anew each time. It returns true when waiting is over
  // for whatever reason; whether it went well shows in `page`, which stays empty on failure and on
  // timeout.
  reg.changed.wait_until(lock, deadline, [&] {
    auto it = reg.agents.find(id);
    if (it == reg.agents.end() || !it->second.context) return true;
    AgentEntry& agent = it->second;
    for (const TabRecord& tab : agent.tabs) {
      if (tab.target != target) continue;
      // No later event is waited for once set-up failed or the page crashed, so the caller hears
      // of it at once and not after the full kPageReady.
      if (tab.setup_failed || tab.crashed) return true;
      if (!tab.prepared) return false;
      BrowserEntry* browser = find_browser(reg, agent.key, agent.generation);
      if (!browser) return true;
      page = AgentPage{browser->connection, tab.session, id, tab.id};
      return true;
    }
    // A target without a record keeps the wait going, up to the deadline.
    return false;
  });
  return page;
}

// The origin of an address as pages report it: the scheme, "://" and the
// host with its port; "" for an address without "://".
std::string origin_of(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  const std::size_t end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end);
}

// The script that puts an origin's saved local storage back before the
// first page of that origin runs its own scripts.
std::string storage_script(const std::string& origin, const std::vector<std::pair<std::string, std::string>>& items) {
  // Each item becomes a two-element array, which the script's loop takes apart again: theme = dark
  // gives [["theme","dark"]]. dump() quotes and escapes the text, so keys and values with quotes
  // or line breaks remain plain string literals in the script.
  Json pairs = Json::array();
  for (const auto& [k, v] : items) pairs.push_back(Json::array({k, v}));
  // The script is evaluated in every new document of the tab, frames of other origins included, so
  // it first compares the origin and does nothing elsewhere. The try keeps a refused or full
  // storage from raising an error in the page.
  return "(() => { if (location.origin !== " + Json(origin).dump() + ") return; try { for (const [k, v] of " +
         pairs.dump() + ") localStorage.setItem(k, v); } catch (e) {} })()";
}

// Rebuilds a parked browser in the agent's new context: its emulation,
// login and sealed sites, its cookies, its tabs, and the local storage of
// their origins (put in as each tab's first page begins, before the page's
// own scripts). Gives the target of the tab to make active.
Result<std::string> restore_parked(const OpenBrowser& browser, const proto::SessionId& id, const fs::path& project,
                                   const std::string& context, const Parked& parked) {
  Registry& reg = registry();
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    AgentEntry& agent = agent_entry(reg, id, project);
    // Put on the agent before the first tab is created below, so they are in place when the tabs
    // are set up.
    agent.emulation = parked.emulation;
    agent.login = parked.login;
    agent.sealed = parked.sealed;
  }
  // The cookies go in before any parked address is loaded, so the first requests of the pages
  // already carry them. A failure here ends the restore.
  if (!parked.cookies.empty()) {
    Json params = Json::object();
    params["cookies"] = cookie_params(parked.cookies);
    params["browserContextId"] = context;
    VORO_TRY_STATUS(cdp::cdp_request(browser.connection, "", "Storage.setCookies", params, kCommandLimit));
  }
  std::vector<std::string> targets;
  // All tabs are made first, blank and in the parked order, so targets[i] belongs to
  // parked.urls[i] in the second loop. That loop then waits for each tab and sends it to its
  // address.
  for (std::size_t i = 0; i < parked.urls.size(); ++i) {
    Json params = Json::object();
    params["url"] = "about:blank";
    params["browserContextId"] = context;
    Result<Json> made = cdp::cdp_request(browser.connection, "", "Target.createTarget", params, kCommandLimit);
    if (!made) return std::move(made).error();
    targets.push_back(made->value("targetId", ""));
    // Taken after the reply and held to the end of this round only, so the next createTarget
    // request runs without it.
    std::lock_guard<std::mutex> lock(reg.mu);
    (void)tab_for_target(agent_entry(reg, id, project), targets.back());
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    std::optional<AgentPage> page;
    {
      std::unique_lock<std::mutex> lock(reg.mu);
      page = wait_ready(reg, lock, id, targets[i]);
    }
    if (!page) return Error(tr(kNotReady));
    const std::string& url = parked.urls[i];
    if (url == "about:blank") continue;
    std::optional<std::string> script;
    // Storage is kept by origin, not by tab: two parked tabs of the same origin both find the same
    // items.
    auto stored = parked.storage.find(origin_of(url));
    if (stored != parked.storage.end() && !stored->second.empty()) {
      Json params = Json::object();
      params["source"] = storage_script(stored->first, stored->second);
      Result<Json> added =
          cdp::cdp_request(browser.connection, page->session, "Page.addScriptToEvaluateOnNewDocument", params, kCommandLimit);
      // Failing to add the script is not an error of the restore; the page then opens without its
      // saved storage.
      if (added) script = added->value("identifier", "");
    }
    Json params = Json::object();
    params["url"] = url;
    // The reply comes once the new document is committed: its scripts ran.
    Result<Json> went = cdp::cdp_request(browser.connection, page->session, "Page.navigate", params, kCommandLimit);
    // Removed even when the navigation failed. Left in place, the script would run at each later
    // load of this origin in the tab and write the old values over what the page has stored since.
    if (script) {
      Json remove = Json::object();
      remove["identifier"] = *script;
      (void)cdp::cdp_send(*browser.connection, page->session, "Page.removeScriptToEvaluateOnNewDocument", remove);
    }
    if (!went) return std::move(went).error();
    // Known at once, before the browser's own report: an Open that comes
    // next must not take this tab for a blank one.
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it != reg.agents.end()) {
      // An address that the browser has already reported, for example after a redirect, is left as
      // it is; only an empty or blank one is filled in.
      if (TabRecord* tab = find_tab(it->second, page->tab); tab && (tab->url.empty() || tab->url == "about:blank")) {
        tab->url = url;
      }
    }
  }
  // With no parked tabs there is no target to give; ensure_page then finds no tab and opens a
  // blank one.
  if (targets.empty()) return std::string();
  // An active index beyond the list falls back to the first tab: with 3 tabs, index 3 gives
  // targets[0].
  return targets[parked.active < targets.size() ? parked.active : 0];
}

}  // namespace

Result<OpenBrowser> open_browser(const fs::path& project) {
  Registry& reg = registry();
  const std::string key = paths::project_key(project);
  std::shared_ptr<std::mutex> start;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    if (BrowserEntry* b = running(reg, key)) return OpenBrowser{b->connection, key, b->generation};
    // Each project has its own start mutex, so a slow launch holds up callers for the same project
    // but not those for another. The shared pointer is copied out because the mutex is locked
    // after reg.mu is released.
    std::shared_ptr<std::mutex>& slot = reg.starts[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    start = slot;
  }
  // Must not be taken while holding reg.mu: waiting here can last a whole launch, and the registry
  // would be blocked for that time.
  std::lock_guard<std::mutex> starting(*start);
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    // Asked again because a caller that waited on the start mutex usually finds the browser the
    // previous one started. If that start failed, this caller tries its own launch.
    if (BrowserEntry* b = running(reg, key)) return OpenBrowser{b->connection, key, b->generation};
  }
  Result<Launched> launched = launch_project_browser(project);
  if (!launched) return std::move(launched).error();
  Result<std::shared_ptr<cdp::Connection>> wrapped = cdp::cdp_wrap_socket(std::move(launched->connection));
  if (!wrapped) {
    // The processes already run but have no registry entry yet, so they have to be ended here.
    end_browser(launched->holder_pid, launched->pid);
    return std::move(wrapped).error();
  }
  std::shared_ptr<cdp::Connection> connection = std::move(*wrapped);
  // Parsing with exceptions off: unreadable version text gives a value that is no object, and the
  // user agent is then left unset.
  const Json version = Json::parse(launched->version, nullptr, false);
  if (version.is_object()) connection->set_user_agent(cdp::base_user_agent(version));
  std::uint32_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    // The counter is shared by all projects and rises with each start, so an agent that still
    // holds the number of an earlier browser no longer matches. If the agent has 1 and the new
    // browser 2, ensure_page drops its old tabs and context.
    generation = ++reg.generations;
    connection->generation = generation;
    BrowserEntry entry;
    entry.project = project;
    entry.key = key;
    entry.pid = launched->pid;
    entry.holder_pid = launched->holder_pid;
    entry.exe = launched->exe;
    entry.started_at = launched->started_at;
    entry.connection = connection;
    entry.generation = generation;
    // The entry is in place before the reader starts, because events are routed by this key and
    // generation.
    reg.browsers[key] = std::move(entry);
    guard::install_interception(reg);
  }
  Status reading = vorod::start_detached(
      "chrome-reader",
      [connection, key, generation] {
        // Runs until the connection ends and then reports the close from the same thread. The
        // thread holds its own copy of the connection pointer, which keeps the connection alive as
        // long as it is read.
        cdp::cdp_reader(connection, [&key, generation](std::string_view method, std::string_view session,
                                                       const Json& params) {
          page_events::route(key, generation, method, session, params);
        });
        page_events::browser_closed(key, generation);
      },
      kReaderStack);
  Json discover = Json::object();
  discover["discover"] = true;
  Json attach = Json::object();
  attach["autoAttach"] = true;
  attach["waitForDebuggerOnStart"] = true;
  // Messages of all attached targets then travel on this one connection, told apart by a session
  // id; that is the id passed as tab.session or page->session to the requests.
  attach["flatten"] = true;
  Status followed = reading;
  // The requests need the reader to take in their replies, so they are skipped when its thread
  // could not be started.
  if (followed) {
    Result<Json> done = cdp::cdp_request(connection, "", "Target.setDiscoverTargets", discover, kCommandLimit);
    if (done) done = cdp::cdp_request(connection, "", "Target.setAutoAttach", attach, kCommandLimit);
    if (!done) followed = std::move(done).error();
  }
  if (!followed) {
    cdp::cdp_shutdown(*connection);
    // Called here as well because the reader may never have started. When it did, its own report
    // carries the same key and generation.
    page_events::browser_closed(key, generation);
    end_browser(launched->holder_pid, launched->pid);
    return std::move(followed).error();
  }
  // The browser's own default context shares its cookies with no agent.
  if (Status emptied = logins::empty_shared_jar(project, connection); !emptied) {
    // Not fatal: the browser is up and is given to the caller all the same.
    vorod::log("could not clear the shared browser's cookies: " + emptied.error().text());
  }
  return OpenBrowser{connection, key, generation};
}

// For callers that do not hold reg.mu. The mutex is not recursive, so code already under the lock,
// as in ensure_page, has to call active_page directly.
std::optional<AgentPage> active_page_locked(const proto::SessionId& id) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  return active_page(reg, id);
}

Result<AgentPage> ensure_page(vorod::DaemonState& state, const proto::SessionId& id) {
  Result<fs::path> project = project_of(state, id);
  if (!project) return std::move(project).error();
  Registry& reg = registry();
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    AgentEntry& agent = agent_entry(reg, id, *project);
    if (std::optional<AgentPage> page = active_page(reg, id)) return *page;
    // An agent whose phase is still Live keeps it, and its notice, while a page is made again; the
    // view does not fall back to Starting.
    if (agent.phase != proto::LivePhase::Live) {
      agent.phase = proto::LivePhase::Starting;
      agent.notice.reset();
      touch(reg, agent);
    }
  }
  publish_agent(state, id);
  Result<OpenBrowser> browser = open_browser(*project);
  if (!browser) {
    const proto::LivePhase phase = launch_failure_phase(browser.error());
    return failed_page(state, id, std::move(browser).error(), phase);
  }
  std::optional<std::string> context;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    AgentEntry& agent = agent_entry(reg, id, *project);
    // A context exists only inside the browser process that made it, so key and generation must
    // both match for it to be used again.
    if (agent.context && agent.generation == browser->generation && agent.key == browser->key) {
      context = agent.context;
    } else {
      // The sessions are taken out of reg.pages while the tab records that name them still exist;
      // clearing the list first would leave those entries behind.
      for (const TabRecord& tab : agent.tabs) {
        if (!tab.session.empty()) reg.pages.erase(tab.session);
      }
      agent.tabs.clear();
      agent.context.reset();
    }
  }
  if (!context) {
    Result<Json> made =
        cdp::cdp_request(browser->connection, "", "Target.createBrowserContext", Json::object(), kCommandLimit);
    if (!made) return failed_page(state, id, std::move(made).error(), proto::LivePhase::Closed);
    context = made->value("browserContextId", "");
    logins::apply_on_open(*project, id, browser->connection, *context);
    {
      std::lock_guard<std::mutex> lock(reg.mu);
      AgentEntry& agent = agent_entry(reg, id, *project);
      // Stored before the parked tabs are restored: wait_ready gives up at once on an agent
      // without a context.
      agent.context = context;
      agent.key = browser->key;
      agent.generation = browser->generation;
      agent.saved_tabs.clear();
      // The note that the browser ended is given once, at the first new context after it, and then
      // cleared.
      if (agent.browser_ended) {
        tools::add_notice(agent, page_events::browser_reopened_note(*agent.browser_ended));
        agent.browser_ended.reset();
      }
    }
    if (std::optional<Parked> parked = unpark(*project, id)) {
      Result<std::string> restored = restore_parked(*browser, id, *project, *context, *parked);
      if (!restored) return failed_page(state, id, std::move(restored).error(), proto::LivePhase::Closed);
      // Reached only after a complete restore; the failure return above leaves the files on disk.
      remove_park_files(*project, id);
      vorod::log("browser of agent " + id.short_id() + " reopened from its park file (" +
                 std::to_string(parked->urls.size()) + (parked->urls.size() == 1 ? " tab)" : " tabs)"));
      std::lock_guard<std::mutex> lock(reg.mu);
      AgentEntry& agent = agent_entry(reg, id, *project);
      for (const TabRecord& tab : agent.tabs) {
        // Each restored tab became the active one as it was added, which left the last one active.
        // This puts back the tab that was active when the browser was parked.
        if (tab.target == *restored) agent.active = tab.id;
      }
    }
  }
  std::string target;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    AgentEntry& agent = agent_entry(reg, id, *project);
    const TabRecord* tab = find_tab(agent, agent.active);
    // The active number can belong to a tab that is gone; the first tab then takes its place.
    if (!tab && !agent.tabs.empty()) tab = &agent.tabs.front();
    if (tab) {
      agent.active = tab->id;
      target = tab->target;
    }
  }
  if (target.empty()) {
    Json params = Json::object();
    params["url"] = "about:blank";
    params["browserContextId"] = *context;
    Result<Json> made = cdp::cdp_request(browser->connection, "", "Target.createTarget", params, kCommandLimit);
    if (!made) return failed_page(state, id, std::move(made).error(), proto::LivePhase::Closed);
    target = made->value("targetId", "");
    std::lock_guard<std::mutex> lock(reg.mu);
    (void)tab_for_target(agent_entry(reg, id, *project), target);
  }
  std::optional<AgentPage> page;
  {
    std::unique_lock<std::mutex> lock(reg.mu);
    page = wait_ready(reg, lock, id, target);
    auto it = reg.agents.find(id);
    // Still under the lock that wait_ready returned with, so nothing can change between finding
    // the page ready and marking the agent Live.
    if (page && it != reg.agents.end()) {
      it->second.phase = proto::LivePhase::Live;
      it->second.notice.reset();
      touch(reg, it->second);
    }
  }
  if (!page) return failed_page(state, id, Error(tr(kNotReady)), proto::LivePhase::Closed);
  publish_agent(state, id);
  save_state(browser->key);
  return *page;
}

Result<std::uint32_t> open_tab(vorod::DaemonState& state, const proto::SessionId& id, const std::string& url) {
  Registry& reg = registry();
  std::shared_ptr<cdp::Connection> connection;
  std::string context;
  std::string key;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end() || !it->second.context) return Error(tr("the agent has no browser context"));
    AgentEntry& agent = it->second;
    BrowserEntry* browser = find_browser(reg, agent.key, agent.generation);
    if (!browser) return Error(tr("the browser closed"));
    // A single tab that shows nothing yet takes the address itself.
    const std::string& shown = agent.tabs.empty() ? std::string() : agent.tabs.front().url;
    // The tab must be prepared, or the address would load before its set-up is done. With two
    // tabs, even blank ones, a new tab is opened.
    if (agent.tabs.size() == 1 && (shown.empty() || shown == "about:blank") && agent.tabs.front().prepared) {
      TabRecord& tab = agent.tabs.front();
      Json params = Json::object();
      params["url"] = url;
      // Sent without waiting for the reply, as reg.mu is held here. A request that waits would
      // block everyone who needs the registry, event handling included.
      VORO_TRY_STATUS(cdp::cdp_send(*browser->connection, tab.session, "Page.navigate", params));
      agent.active = tab.id;
      touch(reg, agent);
      return tab.id;  // the navigation keeps the saved state as it is
    }
    connection = browser->connection;
    context = *agent.context;
    key = agent.key;
  }
  // The tab opens blank and goes to the address once it is set up: a page
  // loaded at once would run its scripts before the agent's device and
  // theme reach it (its first document is not held for the set-up).
  Json params = Json::object();
  params["url"] = "about:blank";
  params["browserContextId"] = context;
  Result<Json> made = cdp::cdp_request(connection, "", "Target.createTarget", params, kCommandLimit);
  if (!made) return std::move(made).error();
  const std::string target = made->value("targetId", "");
  std::optional<AgentPage> page;
  {
    std::unique_lock<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    // The agent may have been removed while the target was being created without the lock.
    if (it == reg.agents.end()) return Error(tr("the agent has exited"));
    (void)tab_for_target(it->second, target);
    touch(reg, it->second);
    page = wait_ready(reg, lock, id, target);
  }
  if (page && url != "about:blank") {
    Json go = Json::object();
    go["url"] = url;
    Result<Json> went = cdp::cdp_request(connection, page->session, "Page.navigate", go, kCommandLimit);
    if (!went) return std::move(went).error();
  }
  publish_agent(state, id);
  // The tab keeps its record and has been published even when it was not ready in time; only its
  // number is withheld.
  if (!page) return Error(tr(kNotReady));
  save_state(key);
  return page->tab;
}

void release_for(const proto::SessionId& id) {
  std::vector<std::shared_ptr<GateWake>> closed_gate;
  std::shared_ptr<cdp::Connection> connection;
  std::optional<std::string> context;
  std::string key;
  fs::path project;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return;
    AgentEntry& agent = it->second;
    if (BrowserEntry* browser = find_browser(reg, agent.key, agent.generation)) connection = browser->connection;
    context = agent.context;
    key = agent.key;
    project = agent.project;
    for (const TabRecord& tab : agent.tabs) {
      if (!tab.session.empty()) reg.pages.erase(tab.session);
    }
    // Settled while the agent entry still exists, as it works on that entry. The waiters it
    // returns are woken below, after the lock is released.
    closed_gate = control::settle_gate_locked(agent, GateWake::End::Closed, std::nullopt);
    reg.agents.erase(it);
    reg.handles.erase(id);
    ++reg.sequence;
    // Wakes threads in wait_ready; one waiting for this agent no longer finds it and returns
    // without a page.
    reg.changed.notify_all();
  }
  control::wake_gate(closed_gate);
  // Without a running browser there is no connection, and the context has ended with its process.
  if (connection && context) {
    Json params = Json::object();
    params["browserContextId"] = *context;
    (void)cdp::cdp_send(*connection, "", "Target.disposeBrowserContext", params);
    save_state(key);
  }
  // A removed session's cookies (and its last picture) do not stay on the disk.
  remove_park_files(project, id);
}

void start_or_reattach_browser(const vorod::StateHandle& state) {
  set_daemon(state);
  browser_audit::set_daemon(state);
  // Comes after both set_daemon calls, so the daemon is known by the time saved browsers are taken
  // up.
  adopt_saved(*state);
}

void shutdown() {
  struct Ending {
    std::shared_ptr<cdp::Connection> connection;
    std::uint32_t holder = 0, pid = 0;
    fs::path saved;
  };
  std::vector<std::string> keys;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    // Only the keys are copied, so that the parking below can run without holding the registry
    // lock.
    for (const auto& [key, browser] : reg.browsers) keys.push_back(key);
  }
  // Every agent's browser is parked before its browser ends.
  std::vector<std::thread> parking;
  for (const std::string& key : keys) parking.emplace_back([key] { park_all(key); });
  for (std::thread& t : parking) t.join();
  std::vector<Ending> all;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    for (auto& [key, browser] : reg.browsers) {
      // Set under the same lock that collects the entry, so a close_browser that comes later sees
      // it and returns instead of ending the browser a second time.
      browser.closing = true;
      all.push_back({browser.connection, browser.holder_pid, browser.pid,
                     paths::project_browser_dir(browser.project) / "browser.json"});
    }
  }
  std::vector<std::thread> ends;
  for (Ending& e : all) {
    if (e.connection) cdp::cdp_shutdown(*e.connection);
    // One thread for each browser, so the graces run side by side: three browsers that all use up
    // their 8 seconds take about 8 seconds, not 24.
    ends.emplace_back([e] { end_browser(e.holder, e.pid); });
  }
  for (std::thread& t : ends) t.join();
  // Nothing is left for a later daemon to take over.
  for (const Ending& e : all) {
    std::error_code ec;
    // The error code form does not throw, so a file that is already gone does not stop the loop.
    fs::remove(e.saved, ec);
  }
}

void close_browser(const std::string& key) {
  // Parked before the lock is taken, so the state of the registry is checked only afterwards,
  // below.
  park_all(key);
  std::shared_ptr<cdp::Connection> connection;
  std::uint32_t holder = 0, pid = 0;
  fs::path saved;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.browsers.find(key);
    // Parking ran without the lock, so the browser may have gone or begun closing in the meantime;
    // whoever set the flag first does the ending.
    if (it == reg.browsers.end() || it->second.closing) return;
    // An agent that opened a page again meanwhile keeps the browser.
    for (const auto& [id, agent] : reg.agents) {
      if (agent.key == key && agent.context) return;
    }
    it->second.closing = true;
    // What the ending needs is copied out here, since end_browser can wait for seconds and must
    // not do so under the registry lock.
    connection = it->second.connection;
    holder = it->second.holder_pid;
    pid = it->second.pid;
    saved = paths::project_browser_dir(it->second.project) / "browser.json";
  }
  vorod::log("browser of " + key + " closed: nothing used it");
  if (connection) cdp::cdp_shutdown(*connection);
  end_browser(holder, pid);
  std::error_code ec;
  fs::remove(saved, ec);
}

}  // namespace browser
