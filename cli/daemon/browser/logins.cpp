/*
 * Reads an agent's cookies and local storage into a jar and stores the part that belongs to chosen
 * sites; in the other direction it fills a browser context from a stored jar. Switching an agent
 * makes a fresh context, fills it, points the registry at it, disposes the old one and reopens the
 * pages there. The thread bodies wrap both directions and leave their outcome as a live-view
 * notice, a note for the agent or a log line. The registry mutex guards the agent records: it is
 * held to copy or change them and let go before a browser command's reply is awaited.
 */
#include "cli/daemon/browser/logins.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/login_calls.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/park.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/state.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/browser_guard/url.h"
#include "core/cdp/connection.h"
#include "core/i18n.h"
#include "core/logins/store.h"

namespace logins {
namespace {

namespace fs = std::filesystem;
using browser::AgentEntry;
using browser::Registry;
using browser::registry;
using i18n::tr;
using In = proto::LiveInput;

constexpr auto kCommandLimit = std::chrono::seconds(10);
constexpr std::size_t kLoginStack = 512 * 1024;

// The site a login of a page at `host` is kept for.
std::string site_of(const std::string& host) { return is_app_host(host) ? host : browser_guard::base_domain(host); }

// Falls back to the session's working directory when it names no project, so a session outside a
// project still has a place to look logins up.
Result<fs::path> project_of(vorod::DaemonState& state, const proto::SessionId& id) {
  Result<vorod::SessionHandle> found = vorod::require_session(vorod::session(state, id), id);
  if (!found) return std::move(found).error();
  const proto::SessionInfo info = (*found)->info();
  return info.project.empty() ? info.cwd : info.project;
}

// Shows `text` in the agent's live view.
void show(vorod::DaemonState& state, const proto::SessionId& id, const std::string& text) {
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return;
    AgentEntry& agent = it->second;
    // Counts up from the previous notice, starting at 1, so that showing the same text twice still
    // gives a different notice.
    const std::uint32_t seq = agent.notice ? agent.notice->seq + 1 : 1;
    agent.notice = proto::LiveNote{seq, text, std::nullopt};
    browser::touch(reg, agent);
  }
  browser::publish_agent(state, id);
}

// Keeps `note` for the agent's next browser answer.
void note_for_agent(const proto::SessionId& id, const std::string& note) {
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return;
    it->second.notes.push_back(note);
  }
  vorod::log("kept for agent " + id.short_id() + "'s next answer: " + note);
}

// An empty `session` addresses the browser itself, as the Target and Storage calls here need; a
// page's session id addresses that page.
Result<cdp::Json> command(const std::shared_ptr<cdp::Connection>& connection, const std::string& session,
                          const char* method, const cdp::Json& params) {
  return cdp::cdp_request(connection, session, method, params, kCommandLimit);
}

// Writes each origin's pairs into the local storage of `context` through a
// page of its own that loads the origin without running its scripts.
Status put_storage(const std::shared_ptr<cdp::Connection>& connection, const std::string& context,
                   const Storage& storage) {
  cdp::Json create = cdp::Json::object();
  create["url"] = "about:blank";
  create["browserContextId"] = context;
  Result<cdp::Json> made = command(connection, "", "Target.createTarget", create);
  if (!made) return std::move(made).error();
  const std::string target = made->value("targetId", "");
  cdp::Json attach = cdp::Json::object();
  attach["targetId"] = target;
  attach["flatten"] = true;
  Result<cdp::Json> attached = command(connection, "", "Target.attachToTarget", attach);
  // An attach failure is carried in `done` instead of returned, because the page already exists
  // and the close at the end must still run.
  Status done = attached ? Status() : Status(std::move(attached).error());
  if (done) {
    const std::string session = attached->value("sessionId", "");
    cdp::Json quiet = cdp::Json::object();
    quiet["value"] = true;
    (void)command(connection, session, "Emulation.setScriptExecutionDisabled", quiet);
    Result<cdp::Json> enabled = command(connection, session, "DOMStorage.enable", cdp::Json::object());
    if (!enabled) done = std::move(enabled).error();
    // The inner break leaves just one origin's items; testing `done` here is what stops the
    // remaining origins after a failed item.
    for (auto it = storage.begin(); done && it != storage.end(); ++it) {
      cdp::Json go = cdp::Json::object();
      go["url"] = it->first + "/";
      Result<cdp::Json> went = command(connection, session, "Page.navigate", go);
      if (!went) {
        done = std::move(went).error();
        break;
      }
      for (const auto& [key, value] : it->second) {
        cdp::Json item = cdp::Json::object();
        item["storageId"] = {{"securityOrigin", it->first}, {"isLocalStorage", true}};
        item["key"] = key;
        item["value"] = value;
        Result<cdp::Json> set = command(connection, session, "DOMStorage.setDOMStorageItem", item);
        if (!set) {
          done = std::move(set).error();
          break;
        }
      }
    }
  }
  // Reached after success and failure alike. The stored pairs outlive the page because they belong
  // to the context.
  cdp::Json close = cdp::Json::object();
  close["targetId"] = target;
  (void)command(connection, "", "Target.closeTarget", close);
  return done;
}

// Puts `jar` into the browser context `context`: its cookies, then its
// local storage.
Status put_jar(const std::shared_ptr<cdp::Connection>& connection, const std::string& context, const Jar& jar,
               const proto::SessionId& id) {
  if (!jar.cookies.empty()) {
    cdp::Json params = cdp::Json::object();
    params["cookies"] = browser::cookie_params(jar.cookies);
    params["browserContextId"] = context;
    VORO_TRY_STATUS(command(connection, "", "Storage.setCookies", params));
  }
  if (jar.storage.empty()) return {};
  Status stored = put_storage(connection, context, jar.storage);
  if (!stored) return std::move(stored).error().context("could not put the local storage on agent " + id.short_id());
  return {};
}

// Waits until the agent's tab showing `target` is set up; whether it is.
bool wait_ready(const proto::SessionId& id, const std::string& target) {
  Registry& reg = registry();
  std::unique_lock<std::mutex> lock(reg.mu);
  bool ready = false;
  // Returning true ends the wait without meaning success: a vanished agent, a failed setup or a
  // crash stops it early with `ready` still false. A target with no record yet keeps waiting, and
  // running out of time also gives false.
  reg.changed.wait_for(lock, browser::kPageReady, [&] {
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return true;
    for (const browser::TabRecord& tab : it->second.tabs) {
      if (tab.target != target) continue;
      ready = tab.prepared;
      return tab.prepared || tab.setup_failed || tab.crashed;
    }
    return false;
  });
  return ready;
}

// What the agent is told after a switch, without the part that says who chose.
std::string signed_in_text(const std::optional<std::string>& login) {
  if (!login) return "the browser signed in as a guest (no login)";
  return "the browser signed in as “" + *login + "”";
}

// apply() under the agent's handle, for a task.
Status apply_held(const vorod::StateHandle& state, const proto::SessionId& id, const fs::path& project,
                                 const std::optional<std::string>& login) {
  // Declared before the lock so that the handle, and the mutex inside it, outlives the guard. The
  // lock covers the whole of apply(), which expects its caller to hold it.
  std::shared_ptr<browser::AgentHandle> handle = browser::agent_handle(id, project);
  std::lock_guard<std::mutex> acting(handle->action_lock);
  return apply(*state, id, login);
}

}  // namespace

// Works in three steps: copies what it needs from the registry under the lock, reads and filters
// the browser's jar without it, then locks again to record the stored name. The agent can change
// in between, so the last step looks it up afresh.
std::string save(const vorod::StateHandle& state, const proto::SessionId& id, const std::string& name, bool share,
                 std::vector<std::string> sites) {
  const auto failed = [](const std::string& e) { return tr("Could not save the login: %{e}", {{"e", e}}); };
  std::shared_ptr<cdp::Connection> connection;
  std::string context;
  std::vector<std::string> sessions;
  std::string active_url;
  fs::path project;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    browser::BrowserEntry* open = it == reg.agents.end() || !it->second.context
                                      ? nullptr
                                      : browser::find_browser(reg, it->second.key, it->second.generation);
    if (!open) return failed(tr("open the page before saving the login"));
    const AgentEntry& agent = it->second;
    connection = open->connection;
    context = *agent.context;
    project = agent.project;
    for (const browser::TabRecord& tab : agent.tabs) {
      sessions.push_back(tab.session);
      if (tab.id == agent.active) active_url = tab.url;
    }
  }
  // A site given as a host counts as its registrable domain.
  for (std::string& site : sites) site = site_of(browser_guard::normalize_host(site));
  // Entries that normalise to nothing are dropped first, so a list made up only of those also
  // falls back to the active page.
  std::erase(sites, std::string());
  // Until the user's sign-ins are followed, a login without sites is the active page's.
  if (sites.empty()) {
    const std::string host = host_of(active_url);
    if (!host.empty()) sites.push_back(site_of(host));
  }
  std::optional<std::string> app_host;
  for (const std::string& site : sites) {
    if (is_app_host(site) && !app_host) app_host = site;
  }
  Result<Jar> read = browser::read_context_jar(connection, context, sessions);
  if (!read) return failed(read.error().text());
  Jar kept;
  for (const Json& cookie : read->cookies) {
    if (cookie_in_sites(cookie, sites, app_host)) kept.cookies.push_back(cookie);
  }
  // Storage is matched by registrable domain: with example.com chosen, the storage of
  // shop.example.com is kept. Origins on an app host are kept whenever the chosen sites include an
  // app host.
  for (const auto& [origin, items] : read->storage) {
    const std::string host = host_of(origin);
    const std::string site = browser_guard::base_domain(host);
    const bool belongs =
        is_app_host(host) ? app_host.has_value() : std::find(sites.begin(), sites.end(), site) != sites.end();
    if (belongs) kept.storage[origin] = items;
  }
  Result<Stored> stored = store_login(project, name, stow(kept), sites);
  if (!stored) return failed(stored.error().text());
  std::vector<proto::SessionId> others;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    for (auto& [other, agent] : reg.agents) {
      // The agent the login came from already holds these cookies, so it gets just the name and
      // its pages are not reopened.
      if (other == id) {
        agent.login = stored->name;
        browser::touch(reg, agent);
      } else if (agent.project == project) {
        // Collected under the lock, while the threads start after it is released, as each of them
        // needs the registry too.
        others.push_back(other);
      }
    }
  }
  vorod::log("saved the login " + stored->name + " of agent " + id.short_id());
  if (!share) return tr("Login “%{name}” saved", {{"name", stored->name}});
  for (const proto::SessionId& other : others) {
    // The lambda owns copies of the state handle, id and name, because the thread can outlive this
    // call. A thread that cannot start is logged and the other agents still get theirs; the
    // returned text stays the same.
    Status started = vorod::start_detached(
        "browser-login", [state, other, login = stored->name] { apply_to_agent_task(state, other, login); },
        kLoginStack);
    if (!started) vorod::log("browser: " + started.error().text());
  }
  return tr("Login “%{name}” saved and used by the project's other agents", {{"name", stored->name}});
}

// Checks the login and fills the new context before the agent's record is touched, so an unknown
// login or a failed jar leaves the agent in its old context with its pages. Past the swap there is
// no way back: later errors are returned with the new context already in place.
Status apply(vorod::DaemonState& state, const proto::SessionId& id, const std::optional<std::string>& login) {
  Result<fs::path> project = project_of(state, id);
  if (!project) return std::move(project).error();
  std::optional<std::string> name;
  std::optional<Jar> jar;
  if (login) {
    Result<Jar> found = jar_for_agent(*project, *login, std::nullopt);
    if (!found) return std::move(found).error();
    jar = std::move(*found);
    name = find(*project, *login).value_or(*login);
  }
  if (!browser::active_page_locked(id)) {
    Result<browser::AgentPage> page = browser::ensure_page(state, id);
    if (!page) return std::move(page).error();
  }
  std::shared_ptr<cdp::Connection> connection;
  std::string old_context;
  std::string key;
  std::vector<std::string> urls;
  std::size_t active = 0;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end() || !it->second.context) return Error(tr("the agent has no browser context"));
    AgentEntry& agent = it->second;
    browser::BrowserEntry* open = browser::find_browser(reg, agent.key, agent.generation);
    if (!open) return Error(tr("the browser closed"));
    connection = open->connection;
    old_context = *agent.context;
    key = agent.key;
    for (const browser::TabRecord& tab : agent.tabs) {
      // Taken before the push, the size is the index this tab's address is about to get: with the
      // second of three tabs active, `active` becomes 1. It stays 0 when no tab matches.
      if (tab.id == agent.active) active = urls.size();
      urls.push_back(tab.url.empty() ? "about:blank" : tab.url);
    }
  }
  if (urls.empty()) urls.push_back("about:blank");
  Result<cdp::Json> made = command(connection, "", "Target.createBrowserContext", cdp::Json::object());
  if (!made) return std::move(made).error();
  const std::string context = made->value("browserContextId", "");
  if (jar) {
    Status put = put_jar(connection, context, *jar, id);
    if (!put) {
      // The new context is not recorded anywhere yet, so it has to be disposed here or it would
      // stay open in the browser.
      cdp::Json gone = cdp::Json::object();
      gone["browserContextId"] = context;
      (void)command(connection, "", "Target.disposeBrowserContext", gone);
      return put;
    }
  }
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return Error(tr("the agent has exited"));
    AgentEntry& agent = it->second;
    for (const browser::TabRecord& tab : agent.tabs) {
      if (!tab.session.empty()) reg.pages.erase(tab.session);
    }
    agent.tabs.clear();
    agent.active = 0;
    // Recorded before the old context is disposed, so that whoever reads the registry meanwhile
    // finds the new context and not one being closed.
    agent.context = context;
    agent.login = name;
    browser::touch(reg, agent);
  }
  cdp::Json gone = cdp::Json::object();
  gone["browserContextId"] = old_context;
  (void)command(connection, "", "Target.disposeBrowserContext", gone);
  // Each page opens blank and goes to its address once it is set up, so that
  // the agent's device and theme reach its first script.
  std::vector<std::string> targets;
  for (const std::string& url : urls) {
    cdp::Json params = cdp::Json::object();
    params["url"] = "about:blank";
    params["browserContextId"] = context;
    Result<cdp::Json> opened = command(connection, "", "Target.createTarget", params);
    if (!opened) return std::move(opened).error();
    targets.push_back(opened->value("targetId", ""));
    // In the order the pages had, whether or not the browser told of it yet.
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return Error(tr("the agent has exited"));
    AgentEntry& agent = it->second;
    // The browser's own report of the new target may have made the record already; looking it up
    // by target avoids a second record for the same tab.
    browser::TabRecord* tab = nullptr;
    for (browser::TabRecord& t : agent.tabs) {
      if (t.target == targets.back()) tab = &t;
    }
    if (!tab) {
      agent.tabs.push_back(browser::TabRecord{});
      tab = &agent.tabs.back();
      tab->id = agent.next_tab++;
      tab->target = targets.back();
    }
    // Records the address the page is bound for while it is still blank, but leaves one that is
    // already known.
    if (tab->url.empty() || tab->url == "about:blank") tab->url = url;
    // The first page is active until the one that was active before arrives. With `active` at 1
    // and three pages, page one is chosen because agent.active is 0, page two takes over as the
    // size reaches 2, and page three changes nothing.
    if (targets.size() == active + 1 || agent.active == 0) agent.active = tab->id;
    browser::touch(reg, agent);
  }
  bool ready = true;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const bool set_up = wait_ready(id, targets[i]);
    // Just the active page decides the result; another page that fails its setup is left blank
    // without failing the switch.
    if (i == (active < targets.size() ? active : 0)) ready = set_up;
    if (!set_up || urls[i] == "about:blank") continue;
    std::string session;
    {
      Registry& reg = registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      auto it = reg.agents.find(id);
      if (it == reg.agents.end()) break;
      for (const browser::TabRecord& tab : it->second.tabs) {
        if (tab.target == targets[i]) session = tab.session;
      }
    }
    cdp::Json go = cdp::Json::object();
    go["url"] = urls[i];
    if (!session.empty()) (void)cdp::cdp_send(*connection, session, "Page.navigate", go);
  }
  // Publishing and saving come before the readiness check, because the switch has taken place even
  // when the active page did not get ready.
  browser::publish_agent(state, id);
  browser::save_state(key);
  if (!ready) return Error(tr("the page did not become ready"));
  return {};
}

void apply_on_open(const fs::path& project, const proto::SessionId& id,
                   const std::shared_ptr<cdp::Connection>& connection, const std::string& context) {
  fs::path parked_file = browser::park_file(project, id);
  std::error_code ec;
  // Two file names count as parked: the one park_file() gives and the same with a .json extension.
  // The second test changes `parked_file` itself and runs only when the first finds nothing.
  const bool sealed = fs::exists(parked_file, ec);
  if (sealed || fs::exists(parked_file.replace_extension(".json"), ec)) {
    // The park file puts its own cookies back; they bring the login up to date.
    if (std::optional<browser::Parked> parked = browser::unpark(project, id); parked && parked->login) {
      refresh_from_browser(project, *parked->login, parked->cookies);
    }
    return;
  }
  std::optional<std::string> login;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    login = browser::agent_entry(reg, id, project).login;
  }
  if (!login) login = default_login(project);
  if (!login) return;
  Result<Jar> jar = jar_for_agent(project, *login, std::nullopt);
  Status put = jar ? put_jar(connection, context, *jar, id) : Status(std::move(jar).error());
  if (!put) {
    vorod::log("the login " + *login + " did not open for agent " + id.short_id() + ": " + put.error().text());
    return;
  }
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  AgentEntry& agent = browser::agent_entry(reg, id, project);
  agent.login = find(project, *login).value_or(*login);
  browser::touch(reg, agent);
}

void save_then_give_back_task(vorod::StateHandle state, proto::SessionId id, std::string login,
                              std::optional<std::string> note) {
  // Read before the browser is given back, while the record still says that a person has control.
  // If no person has it, the list stays empty and save() uses the active page's site.
  std::vector<std::string> signed_in;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it != reg.agents.end()) {
      if (const auto* person = it->second.control.get_if<proto::Control::Person>()) signed_in = person->signed_in;
    }
  }
  show(*state, id, save(state, id, login, false, std::move(signed_in)));
  // Saved or not, the browser goes back with the note.
  control::give_back(state, id, std::move(note));
}

void save_task(vorod::StateHandle state, proto::SessionId id, std::string login, bool share) {
  show(*state, id, save(state, id, login, share, {}));
}

void switch_task(vorod::StateHandle state, proto::SessionId id, std::optional<std::string> login) {
  Result<fs::path> project = project_of(*state, id);
  if (!project) return;
  std::optional<std::string> stored;
  if (login) {
    // A name the project does not have must end the task here: passed on, the empty `stored` would
    // mean a guest session and sign the agent out.
    stored = find(*project, *login);
    if (!stored) return;
  }
  Status done = apply_held(state, id, *project, stored);
  if (!done) {
    vorod::log("could not switch the login of agent " + id.short_id() + ": " + done.error().text());
    return;
  }
  note_for_agent(id, signed_in_text(stored) + " (the user's choice); the pages reloaded");
}

void apply_to_agent_task(vorod::StateHandle state, proto::SessionId id, std::string login) {
  Result<fs::path> project = project_of(*state, id);
  if (!project) return;
  // Hands on the name as given, since apply() itself fails on a login it cannot open, where
  // switch_task() must tell a missing login from a guest.
  Status done = apply_held(state, id, *project, login);
  if (!done) {
    vorod::log("could not put the login " + login + " on agent " + id.short_id() + ": " + done.error().text());
    return;
  }
  const std::string stored = find(*project, login).value_or(login);
  note_for_agent(id, "the browser signed in as “" + stored + "” (login saved by the user); the pages reloaded");
}

}  // namespace logins
