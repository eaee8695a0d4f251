/*
 * Keeps each project's running browser and its agents in a browser.json file, so that a later
 * daemon can take the browser over. save_state() copies the registry's view under its lock, then
 * encodes and writes it with that lock released. adopt_saved() goes the other way: it decodes each
 * file and lets adopt() check the process, connect, restore the agents, compare them with what the
 * browser still holds and attach the tabs again. When a file cannot be used, recover_holder()
 * looks for the process still serving the socket and takes its browser over or ends both.
 */
#include "cli/daemon/browser/state.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/keyed_locks.h"
#include "cli/daemon/browser/guard/interception.h"
#include "cli/daemon/browser/page_events.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/settings.h"
#include "core/saved_json.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/access/peer.h"
#include "cli/daemon/holder/holder_socket.h"
#include "cli/daemon/procs/procfs.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/cdp/builders.h"
#include "core/cdp/connection.h"
#include "core/paths.h"
#include "core/proto/codec.h"
#include "core/versioned.h"

namespace browser {
namespace {

namespace fs = std::filesystem;
using cdp::Json;
using namespace saved_json;
using saved_json::text;  // not the process helpers' namespace text

// Limits one request, not the whole adoption: a browser with many tabs may take several times as
// long.
constexpr auto kAdoptLimit = std::chrono::seconds(5);
constexpr auto kEndGrace = std::chrono::seconds(5);
// A holder gives its browser 5 s after SIGTERM, then tidies.
constexpr auto kHolderGrace = std::chrono::seconds(8);
constexpr auto kEndPoll = std::chrono::milliseconds(50);
constexpr std::size_t kReaderStack = 1024 * 1024;
// Where an adopted connection's command ids start: beyond any a daemon sends
// in its life, and below the browser's 2^31 limit.
constexpr std::uint64_t kAdoptedIds = std::uint64_t(1) << 28;

// SIGTERM to a browser that was not taken over, SIGKILL to its group after 5 s.
void end_stray(pid_t pid) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kEndGrace;
  while (std::chrono::steady_clock::now() < deadline && !process_ended(pid)) std::this_thread::sleep_for(kEndPoll);
  if (!process_ended(pid)) ::kill(-pid, SIGKILL);
}

// One writer of a project's browser.json at a time; a project nobody
// writes for keeps no lock.
std::shared_ptr<std::mutex> writer_of(const std::string& key) {
  // Made with new and not deleted, so that no destructor runs at exit while another thread may
  // still be in save_state().
  static KeyedLocks<std::string>* writers = new KeyedLocks<std::string>();  // never destroyed
  return writers->of(key);
}

// Takes over one saved browser; false when it was not taken over. With
// `forget_contexts`, every browser context it holds is closed: their agents
// are not known any more.
Status adopt(vorod::DaemonState& state, const SavedBrowser& saved, bool forget_contexts = false) {
  const std::string shown = paths::tildify(saved.project);
  const pid_t pid = saved.pid;
  std::error_code ec;
  // The pid may have gone to another process since the file was written, so the program behind it
  // must be the saved one. The test for pid > 0 matters for end_stray() too, as kill() takes 0 or
  // a negative number for a group of processes.
  const fs::path running = pid > 0 ? fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) : fs::path();
  if (pid <= 0 || ec || running != saved.exe) {
    vorod::log("process " + std::to_string(pid) + " is no longer the browser");
    // Nothing is signalled here, because the process may be somebody else's. Past this point it
    // runs the browser's program, and a failure up to the list of targets ends it, so that no
    // browser stays behind without a daemon.
    return Error("gone");
  }
  Result<std::shared_ptr<cdp::Connection>> dialled = cdp::cdp_connect(paths::browser_socket(saved.project));
  if (!dialled) {
    vorod::log("browser of " + shown + " was not adopted: " + dialled.error().text());
    end_stray(pid);
    return std::move(dialled).error();
  }
  std::shared_ptr<cdp::Connection> connection = *dialled;
  // Ids unlike those of the daemon before, whose late replies may come here.
  connection->start_ids_at(kAdoptedIds + proto::Uuid::random().bytes[0] * (kAdoptedIds / 256));
  const std::string key = paths::project_key(saved.project);
  Registry& reg = registry();
  std::uint32_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    // The number marks this connection: agents and events carry it, so that those of an earlier
    // connection to the same project can be told apart.
    generation = ++reg.generations;
  }
  connection->generation = generation;
  // The replies come through the reader: it runs before the first command.
  Status reading = vorod::start_detached(
      "chrome-reader",
      [connection, key, generation] {
        // The inner callback borrows key and generation from the outer closure, which holds copies
        // and lives until cdp_reader() returns. The closure also shares ownership of the
        // connection, so adopt() may return early without pulling it from under the reader.
        cdp::cdp_reader(connection, [&key, generation](std::string_view method, std::string_view session,
                                                       const Json& params) {
          page_events::route(key, generation, method, session, params);
        });
        page_events::browser_closed(key, generation);
      },
      kReaderStack);
  // Without a running reader nobody would take in the reply, so no request is made then, and the
  // reader's error goes down the same path as a failed request.
  Result<Json> version = reading ? cdp::cdp_request(connection, "", "Browser.getVersion", Json::object(), kAdoptLimit)
                                 : Result<Json>(reading.error());
  if (!version) {
    vorod::log("browser of " + shown + " was not adopted: " + version.error().text());
    cdp::cdp_shutdown(*connection);
    end_stray(pid);
    return std::move(version).error();
  }
  connection->set_user_agent(cdp::base_user_agent(*version));
  std::size_t agents = 0;
  std::vector<std::string> orphans;  // contexts of sessions that are gone
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    BrowserEntry entry;
    entry.project = saved.project;
    entry.key = key;
    entry.pid = static_cast<std::uint32_t>(pid);
    entry.exe = saved.exe;
    entry.started_at = saved.started_at;
    entry.connection = connection;
    entry.generation = generation;
    reg.browsers[key] = std::move(entry);
    guard::install_interception(reg);
    for (const auto& [id, s] : saved.agents) {
      if (!vorod::session(state, id)) {
        orphans.push_back(s.context_id);
        continue;
      }
      AgentEntry& agent = agent_entry(reg, id, saved.project);
      agent.key = key;
      agent.generation = generation;
      agent.context = s.context_id;
      agent.active = s.active;
      agent.next_tab = s.next_tab;
      agent.emulation = s.emulation;
      agent.login = s.login;
      agent.control = s.control;
      agent.journal.route = s.route;
      agent.journal.actions = s.actions;
      agent.journal.from = s.from;
      agent.granted = s.granted;
      agent.human = s.human;
      agent.sealed = s.sealed;
      agent.seals = s.seals;
      // The entry may be an older one, whose tabs would otherwise stand beside the saved ones.
      agent.tabs.clear();
      // The tabs get no session here: the empty session marks them for the attach loop at the end
      // of adopt().
      for (const SavedTabRecord& t : s.tabs) {
        TabRecord tab;
        tab.id = t.id;
        tab.target = t.target;
        agent.tabs.push_back(std::move(tab));
      }
      agent.phase = proto::LivePhase::Live;
      touch(reg, agent);
      ++agents;
    }
  }
  for (const std::string& context : orphans) {
    Json params = Json::object();
    params["browserContextId"] = context;
    (void)cdp::cdp_send(*connection, "", "Target.disposeBrowserContext", params);
  }
  Json discover = Json::object();
  discover["discover"] = true;
  Json attach = Json::object();
  attach["autoAttach"] = true;
  // New targets wait paused until they are told to run, so they can be set up before the page's
  // own code starts. With flatten, their sessions share this connection and are told apart by
  // session id.
  attach["waitForDebuggerOnStart"] = true;
  attach["flatten"] = true;
  // Each request is sent when the one before it succeeded, and a failure is handed on to
  // `targets`, so one test covers all four. It also means `contexts` holds a value wherever
  // `targets` does, and the loops below can read both.
  Result<Json> done = cdp::cdp_request(connection, "", "Target.setDiscoverTargets", discover, kAdoptLimit);
  if (done) done = cdp::cdp_request(connection, "", "Target.setAutoAttach", attach, kAdoptLimit);
  Result<Json> contexts = done ? cdp::cdp_request(connection, "", "Target.getBrowserContexts", Json::object(), kAdoptLimit)
                               : done;
  Result<Json> targets = contexts ? cdp::cdp_request(connection, "", "Target.getTargets", Json::object(), kAdoptLimit)
                                  : contexts;
  if (!targets) {
    vorod::log("browser of " + shown + " was not adopted: " + targets.error().text());
    cdp::cdp_shutdown(*connection);
    end_stray(pid);
    return std::move(targets).error();
  }
  std::set<std::string> live_contexts, live_targets;
  for (const Json& c : contexts->value("browserContextIds", Json::array())) {
    if (c.is_string()) live_contexts.insert(c.get<std::string>());
  }
  for (const std::string& context : forget_contexts ? live_contexts : std::set<std::string>{}) {
    Json params = Json::object();
    params["browserContextId"] = context;
    (void)cdp::cdp_send(*connection, "", "Target.disposeBrowserContext", params);
  }
  for (const Json& t : targets->value("targetInfos", Json::array())) {
    // The type is tested first because indexing a const object by a key it lacks is undefined in
    // nlohmann::json. value() gives the null default instead, and such an entry is passed over.
    if (t.is_object() && t.value("targetId", Json()).is_string()) live_targets.insert(t["targetId"].get<std::string>());
  }
  std::map<std::string, Json> infos;  // by target id
  for (const Json& t : targets->value("targetInfos", Json::array())) {
    if (t.is_object() && t.value("targetId", Json()).is_string()) infos[t["targetId"].get<std::string>()] = t;
  }
  std::vector<std::string> reattach;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    for (auto& [id, agent] : reg.agents) {
      if (agent.key != key || agent.generation != generation) continue;
      if (!agent.context || !live_contexts.count(*agent.context)) {
        // A lost context starts again at the agent's next page.
        for (const TabRecord& tab : agent.tabs) {
          if (!tab.session.empty()) reg.pages.erase(tab.session);
        }
        // Context and tabs go together, since a tab lives inside its context. The agent keeps its
        // entry, and with it the login, grants and journal restored above.
        agent.tabs.clear();
        agent.context.reset();
        agent.active = 0;
        agent.phase = proto::LivePhase::Empty;
      } else {
        // reg.pages is keyed by session, so a tab's page has to be erased while the tab, which
        // holds that key, still exists.
        std::erase_if(agent.tabs, [&](const TabRecord& tab) {
          const bool gone = !live_targets.count(tab.target);
          if (gone && !tab.session.empty()) reg.pages.erase(tab.session);
          return gone;
        });
        // With tab 3 active and tabs 1 and 2 left, tab 1 becomes active; 0 stands for no tab.
        if (!find_tab(agent, agent.active)) agent.active = agent.tabs.empty() ? 0 : agent.tabs.front().id;
        for (const TabRecord& tab : agent.tabs) {
          if (tab.session.empty()) reattach.push_back(tab.target);
        }
      }
      touch(reg, agent);
    }
  }
  // The tabs stay attached to the sessions of the daemon before, which this
  // one does not know: each gets a session of its own, set up as a new tab is.
  for (const std::string& target : reattach) {
    // Each request waits for the browser, so the targets were collected under the lock and are
    // attached with it released.
    Json params = Json::object();
    params["targetId"] = target;
    params["flatten"] = true;
    Result<Json> session = cdp::cdp_request(connection, "", "Target.attachToTarget", params, kAdoptLimit);
    // A tab that cannot be attached is passed over without failing the adoption. Indexing a
    // mutable object by an absent key adds a null, so a reply without a session id ends here as
    // well.
    if (!session || !session->is_object() || !(*session)["sessionId"].is_string()) continue;
    // The same message the browser sends for a newly attached tab, built by hand so that both
    // kinds take one path through page_events::route(). The page is running already, hence
    // waitingForDebugger is false.
    Json event = Json::object();
    event["sessionId"] = (*session)["sessionId"];
    event["targetInfo"] = infos[target];
    event["waitingForDebugger"] = false;
    page_events::route(key, generation, "Target.attachedToTarget", "", event);
  }
  vorod::log("browser of " + shown + " adopted (pid " + std::to_string(pid) + ", " + std::to_string(agents) +
             (agents == 1 ? " agent)" : " agents)"));
  return {};
}

// Who serves a DevTools socket, as the kernel and /proc tell it: the holder
// and the browser it started, each with its start time, so that a pid that
// another process took since is never signalled.
struct Served {
  // 0 stands for not found. A missing start time makes still() false, so end_served() sends that
  // process no signal.
  std::uint32_t holder = 0, browser = 0;
  std::optional<std::uint64_t> holder_start, browser_start;
};

std::optional<Served> serving(const fs::path& socket) {
  Result<UniqueFd> conn = holder::connect_unix(socket);
  if (!conn) return std::nullopt;
  const vorod::PeerCredentials peer = vorod::peer_credentials(conn->get());
  if (!vorod::peer_allowed(peer) || !peer.pid || *peer.pid <= 0) return std::nullopt;
  Served served;
  served.holder = static_cast<std::uint32_t>(*peer.pid);
  served.holder_start = procs::start_time(*peer.pid);
  // The browser is the holder's child that is no helper (those run with --type=).
  for (int pid : procs::tree(*peer.pid)) {
    // Field 4 of a process's stat is its parent's pid, so descendants deeper than the holder's own
    // children are passed over.
    std::optional<std::vector<std::string>> fields = procs::stat_fields(pid);
    if (pid == *peer.pid || !fields || procs::stat_field(*fields, 4) != *peer.pid) continue;
    std::optional<std::vector<std::string>> args = procs::cmdline(pid);
    if (!args || std::any_of(args->begin(), args->end(), [](const std::string& a) { return a.starts_with("--type="); })) {
      continue;
    }
    served.browser = static_cast<std::uint32_t>(pid);
    served.browser_start = procs::start_time(pid);
    break;
  }
  // A holder without a browser is still returned, with browser 0: end_served() can end it, while
  // adopting needs both.
  return served;
}

// Whether `pid` still names the process that started at `start`.
bool still(std::uint32_t pid, const std::optional<std::uint64_t>& start) {
  return pid > 0 && start && !process_ended(pid) && procs::start_time(static_cast<int>(pid)) == start;
}

// Ends a holder no daemon knows, and its browser: SIGTERM to the holder
// (which gives its browser 5 s), both killed when they outlast the grace.
void end_served(const Served& served) {
  if (still(served.holder, served.holder_start)) {
    ::kill(static_cast<pid_t>(served.holder), SIGTERM);
  } else if (still(served.browser, served.browser_start)) {
    ::kill(static_cast<pid_t>(served.browser), SIGTERM);
  }
  // The wait goes on while either process is left. The 8 s leave the holder 3 s to tidy after the
  // 5 s it gives its browser.
  const auto deadline = std::chrono::steady_clock::now() + kHolderGrace;
  while (std::chrono::steady_clock::now() < deadline &&
         (still(served.holder, served.holder_start) || still(served.browser, served.browser_start))) {
    std::this_thread::sleep_for(kEndPoll);
  }
  // Both are tested again, as a pid freed during the wait may belong to another process by now.
  // The negative pid signals the browser's whole process group.
  if (still(served.browser, served.browser_start)) ::kill(-static_cast<pid_t>(served.browser), SIGKILL);
  if (still(served.holder, served.holder_start)) ::kill(static_cast<pid_t>(served.holder), SIGKILL);
}

// The project whose browser folder is `folder`, among those the daemon knows.
std::optional<fs::path> project_of_folder(vorod::DaemonState& state, const fs::path& folder) {
  // The folder is named by the project's key, so the keys of the known projects are worked out and
  // compared with it.
  for (const fs::path& project : known_projects(state)) {
    if (paths::project_key(project) == folder.filename().string()) return project;
  }
  return std::nullopt;
}

// The saved state of `folder` was lost: the holder still serving its socket
// is taken over without agents (their contexts went with the file) or, when
// that fails, ended, so that the next page opens a browser and a full stop
// leaves none behind.
void recover_holder(vorod::DaemonState& state, const fs::path& folder) {
  const std::optional<fs::path> project = project_of_folder(state, folder);
  // Without a known project the socket is looked for in the folder itself. Such a holder can be
  // ended but not adopted, since adopt() needs the project's path.
  const std::optional<Served> served = serving(project ? paths::browser_socket(*project) : folder / "devtools.sock");
  if (!served) return;
  if (project && served->browser) {
    SavedBrowser saved;
    saved.project = *project;
    saved.pid = static_cast<std::int32_t>(served->browser);
    std::error_code ec;
    saved.exe = fs::read_symlink("/proc/" + std::to_string(served->browser) + "/exe", ec);
    saved.started_at = served->browser_start ? *served->browser_start / 1000 : 0;
    // On success a new browser.json is written for the browser. When adopt() fails it may have
    // ended the browser itself; end_served() then finds it gone and still deals with the holder.
    if (!ec && adopt(state, saved, /*forget_contexts=*/true)) {
      save_state(paths::project_key(*project));
      return;
    }
  }
  vorod::log("browser holder " + std::to_string(served->holder) + " of " + paths::tildify(folder) +
             " ended: its saved state was lost");
  end_served(*served);
}

}  // namespace

Result<std::string> encode_saved(const SavedBrowser& saved) {
  const std::string project = saved.project.string();
  const std::string exe = saved.exe.string();
  // JSON text is UTF-8, while a Linux path may hold other bytes. Such a project is not saved at
  // all, rather than saved under a changed path.
  if (!is_utf8(project) || !is_utf8(exe)) return Error("path contains invalid UTF-8 characters");
  Json out = Json::object();
  out["v"] = saved.v;
  out["project"] = project;
  out["pid"] = saved.pid;
  // port and ws_path have fixed values, but decode_saved() demands both fields, so they must stay
  // in the file.
  out["port"] = 0;
  out["ws_path"] = "";
  out["exe"] = exe;
  out["started_at"] = saved.started_at;
  Json agents = Json::object();
  for (const auto& [id, a] : saved.agents) {
    Json agent = Json::object();
    agent["context_id"] = a.context_id;
    agent["active"] = a.active;
    agent["next_tab"] = a.next_tab;
    Json emulation;
    VORO_TRY_STATUS(proto::to_json(a.emulation, emulation));
    agent["emulation"] = std::move(emulation);
    agent["login"] = a.login ? Json(*a.login) : Json();
    Json tabs = Json::array();
    for (const SavedTabRecord& t : a.tabs) {
      Json tab = Json::object();
      tab["id"] = t.id;
      tab["target"] = t.target;
      // The reference table is written empty, so its numbers do not outlive the daemon;
      // decode_saved() reads just the tab's id and target.
      tab["refs"] = Json::array();
      tab["next_ref"] = 0;
      tab["unseen"] = 0;
      tabs.push_back(std::move(tab));
    }
    agent["tabs"] = std::move(tabs);
    agent["granted"] = a.granted;
    Json control;
    VORO_TRY_STATUS(proto::to_json(a.control, control));
    agent["control"] = std::move(control);
    Json journal = Json::object();
    journal["route"] = a.route;
    journal["actions"] = a.actions;
    journal["from"] = a.from;
    agent["journal"] = std::move(journal);
    agent["human"] = a.human;
    agent["sealed"] = a.sealed;
    agent["seals"] = a.seals;
    agents[id.text()] = std::move(agent);
  }
  out["agents"] = std::move(agents);
  return written(out);
}

Result<SavedBrowser> decode_saved(std::string_view source) {
  return read<SavedBrowser>(source, [](const Json& value) {
    SavedBrowser saved;
    saved.v = number<std::uint32_t>(member(value, "v", "Saved"), "v");
    saved.project = text(member(value, "project", "Saved"), "project");
    saved.pid = number<std::int32_t>(member(value, "pid", "Saved"), "pid");
    (void)number<std::uint16_t>(member(value, "port", "Saved"), "port");
    (void)text(member(value, "ws_path", "Saved"), "ws_path");
    saved.exe = text(member(value, "exe", "Saved"), "exe");
    saved.started_at = number<std::uint64_t>(member(value, "started_at", "Saved"), "started_at");
    const Json& agents = member(value, "agents", "Saved");
    if (!agents.is_object()) fail("invalid type for `agents`: expected a map");
    for (const auto& [key, a] : agents.items()) {
      Result<proto::SessionId> id = proto::SessionId::from_str(key);
      // fail() has to leave the callback, as *id is read below without another test. One bad agent
      // therefore refuses the whole file, which adopt_saved() then puts aside.
      if (!id) fail("agents: " + id.error().text());
      SavedAgent agent;
      agent.context_id = text(member(a, "context_id", "SavedAgent"), "context_id");
      agent.active = number<std::uint32_t>(member(a, "active", "SavedAgent"), "active");
      agent.next_tab = number<std::uint32_t>(member(a, "next_tab", "SavedAgent"), "next_tab");
      // Fields read through optional_member() may be absent from a file; those read through
      // member() are required.
      agent.emulation = saved_json::record<proto::Emulation>(optional_member(a, "emulation"), "emulation");
      if (const Json* login = optional_member(a, "login")) agent.login = text(*login, "login");
      const Json& tabs = member(a, "tabs", "SavedAgent");
      if (!tabs.is_array()) fail("invalid type for `tabs`: expected a sequence");
      for (const Json& t : tabs) {
        SavedTabRecord tab;
        tab.id = number<std::uint32_t>(member(t, "id", "SavedTab"), "id");
        tab.target = text(member(t, "target", "SavedTab"), "target");
        agent.tabs.push_back(std::move(tab));
      }
      agent.granted = texts(optional_member(a, "granted"), "granted");
      agent.control = saved_json::record<proto::Control>(optional_member(a, "control"), "control");
      if (const Json* journal = optional_member(a, "journal")) {
        if (!journal->is_object()) fail("invalid type for `journal`: expected a map");
        agent.route = texts(optional_member(*journal, "route"), "route");
        agent.actions = texts(optional_member(*journal, "actions"), "actions");
        agent.from = texts(optional_member(*journal, "from"), "from");
      }
      agent.human = boolean(optional_member(a, "human"), "human", false);
      agent.sealed = texts(optional_member(a, "sealed"), "sealed");
      if (const Json* seals = optional_member(a, "seals")) agent.seals = number<std::uint64_t>(*seals, "seals");
      saved.agents.emplace(*id, std::move(agent));
    }
    return saved;
  });
}

void save_state(const std::string& key) {
  // Held from the copy to the end of the write. Otherwise one thread could copy, a second copy
  // newer state and write it, and the first then put its older state on top.
  std::shared_ptr<std::mutex> writer = writer_of(key);
  std::lock_guard<std::mutex> writing(*writer);
  SavedBrowser saved;
  {
    Registry& reg = registry();
    // The order is the writer's lock, then the registry's. The registry's is released before the
    // encoding and the file write, so a slow disk does not hold up the registry's other users.
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.browsers.find(key);
    // A browser that closed meanwhile has no entry, and its file is left as it is.
    if (it == reg.browsers.end() || it->second.no_save) return;
    const BrowserEntry& browser = it->second;
    saved.project = browser.project;
    saved.pid = static_cast<std::int32_t>(browser.pid);
    saved.exe = browser.exe;
    saved.started_at = browser.started_at;
    for (const auto& [id, agent] : reg.agents) {
      // An agent without a context has nothing in the browser to come back to, and one of another
      // generation belongs to a different connection.
      if (agent.key != key || agent.generation != browser.generation || !agent.context) continue;
      SavedAgent a;
      a.context_id = *agent.context;
      a.active = agent.active;
      a.next_tab = agent.next_tab;
      a.emulation = agent.emulation;
      a.login = agent.login;
      for (const TabRecord& tab : agent.tabs) {
        if (!is_capture(tab)) a.tabs.push_back({tab.id, tab.target});
      }
      a.granted = agent.granted;
      a.control = agent.control;
      a.route = agent.journal.route;
      a.actions = agent.journal.actions;
      a.from = agent.journal.from;
      a.human = agent.human;
      a.sealed = agent.sealed;
      a.seals = agent.seals;
      saved.agents.emplace(id, std::move(a));
    }
  }
  Result<std::string> text = encode_saved(saved);
  if (!text) return;  // a folder name that is no UTF-8: nothing to write
  const fs::path folder = paths::project_browser_dir(saved.project);
  Status written = versioned::write_atomic(folder / "browser.json", *text);
  if (!written) vorod::log("could not write the browser state: " + written.error().text());
}

void save_all() {
  std::vector<std::string> keys;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    // The keys are copied out first because save_state() takes reg.mu itself, and a std::mutex
    // must not be locked twice by one thread. A browser that goes in between is skipped there.
    for (const auto& [key, browser] : reg.browsers) keys.push_back(key);
  }
  for (const std::string& key : keys) save_state(key);
}

void adopt_saved(vorod::DaemonState& state) {
  std::error_code ec;
  // Any error, a missing folder included, ends the loop, and browsers adopted before it stay
  // adopted.
  for (fs::directory_iterator it(paths::browser_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path file = it->path() / "browser.json";
    std::optional<std::string> aside;
    // Three outcomes: without a file both source and aside are empty and the folder is passed
    // over; a file that cannot be used sets aside and leads to recover_holder(); a good one is
    // adopted.
    const std::optional<std::string> source = versioned::read_bytes_or_aside(file, aside);
    Result<SavedBrowser> saved = source ? decode_saved(*source) : Result<SavedBrowser>(Error("not a file"));
    if (source && !saved) aside = versioned::put_aside(file, saved.error().text());
    if (aside) {
      vorod::log("browser: " + *aside);
      recover_holder(state, it->path());
      continue;
    }
    std::error_code removed;
    // When adopt() fails, the browser is gone or has been ended, so its file has no more use. A
    // failed removal is ignored.
    if (source && !adopt(state, *saved)) fs::remove(file, removed);
  }
  // Told once, after all folders, rather than per browser.
  publish_changed(state);
}

}  // namespace browser
