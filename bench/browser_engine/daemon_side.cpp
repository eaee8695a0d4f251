/*
 * Drives the daemon's browser code from inside the benchmark process, through the one shared
 * registry guarded by its mutex. Opening a page goes through the session state and the page
 * command, then a wait polls the registry until the tab has settled. Browser processes are copied
 * from the registry into a private list after each step that may start one, and before each step
 * that empties the registry. Teardown first asks the registry's own code to end its browsers, then
 * signals whatever on that list still runs.
 */
#include "bench/browser_engine/daemon_side.h"

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "bench/harness.h"
#include "core/browser_binary.h"
#include "cli/daemon/browser/input.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/state.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/session/session.h"
#include "core/cdp/connection.h"
#include "core/proto/live_input.h"

namespace daemon_side {
namespace {

namespace fs = std::filesystem;

// What a page or a browser of this machine has to do in time: several
// times the daemon's own limits, so only a stuck step fails a run.
constexpr auto kPatience = std::chrono::seconds(60);
// The longest sleep between two checks, both for registry waits and for processes asked to exit.
constexpr auto kSlice = std::chrono::milliseconds(50);
constexpr auto kEndGrace = std::chrono::seconds(8);

// Reads to the end of the stream instead of asking for a size, since files under /proc report a
// size of zero. A file that cannot be opened gives an empty string.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether `pid` runs (a zombie does not).
bool alive(pid_t pid) {
  // Signal 0 delivers nothing and only tests that the process can be signalled. Zero and negative
  // numbers are refused first, because kill would take them as process groups.
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  const std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
  // The process name sits in parentheses and may itself contain one, so the last ')' is searched
  // for. In "7 (x) Z 1" it is at index 4, and the state letter at 4 + 2 = 6. If the text is empty,
  // the process counts as running.
  const std::size_t close = stat.rfind(')');
  return !(close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// Whether `pid` is still the process that was started, not another one that
// took its number since.
bool is_holder(pid_t pid) {
  return alive(pid) && read_all("/proc/" + std::to_string(pid) + "/cmdline").find("browser-hold") != std::string::npos;
}
// Compares the running executable with the recorded one, so a reused pid does not match. The error
// check matters when the link cannot be read: the result is then an empty path, which would equal
// an empty `exe`.
bool is_browser(pid_t pid, const fs::path& exe) {
  std::error_code ec;
  return alive(pid) && fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == exe && !ec;
}

// Waits on the registry's changes until `done` holds (under its lock), an
// interrupt comes or kPatience passes; `what` names the wait in the error.
Status wait_registry(const std::string& what, const std::function<bool(browser::Registry&)>& done) {
  browser::Registry& reg = browser::registry();
  const Clock::time_point deadline = Clock::now() + kPatience;
  std::unique_lock<std::mutex> lock(reg.mu);
  // The condition is tested before the interrupt and the deadline, so a state already reached
  // succeeds even when either has come.
  while (!done(reg)) {
    if (harness::interrupted()) return Error(what + ": interrupted");
    if (Clock::now() >= deadline) return Error(what + ": not done after " + std::to_string(kPatience.count()) + " s");
    // Releases the lock while sleeping so other threads can change the registry. The short limit
    // lets an interrupt be noticed when nobody signals a change.
    reg.changed.wait_for(lock, kSlice);
  }
  return {};
}

}  // namespace

Daemon::Daemon() : state_(std::make_shared<vorod::DaemonState>()) { browser::set_daemon(state_); }

Daemon::~Daemon() { end_everything(); }

proto::SessionId Daemon::add_agent(const fs::path& project, const std::string& name) {
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.name = name;
  info.cwd = project;
  info.project = project;
  vorod::insert_session(*state_, std::make_shared<vorod::Session>(info));
  agents_.push_back(info.id);
  return info.id;
}

Result<proto::SessionId> Daemon::agent_on_page(const std::filesystem::path& home, const std::string& name,
                                               const std::string& url) {
  const std::filesystem::path project = home / name;
  std::error_code ec;
  std::filesystem::create_directories(project, ec);
  // The agent stays in the list even if its page fails to open, so that end_browsers still
  // releases it.
  const proto::SessionId id = add_agent(project, name);
  if (Status opened = open(id, url); !opened) return Error("the page did not open: " + opened.error().text());
  if (Result<Clock::time_point> loaded = wait_loaded(id, url); !loaded) {
    return Error("the page did not open: " + loaded.error().text());
  }
  return id;
}

Status Daemon::open(const proto::SessionId& id, const std::string& url) {
  Status done = browser::page_command(*state_, id, proto::LiveInput(proto::LiveInput::Open{url}));
  // Runs on failure too, as a browser may have started before the command failed.
  track();
  return done;
}

Result<Clock::time_point> Daemon::wait_loaded(const proto::SessionId& id, const std::string& url) {
  VORO_TRY_STATUS(wait_registry("the page " + url + " loading", [&](browser::Registry& reg) {
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return false;
    const browser::TabRecord* tab = browser::find_tab(it->second, it->second.active);
    // The address must match exactly: a tab recorded with one more trailing slash keeps this
    // waiting until the time limit.
    return tab && tab->url == url && !tab->loading;
  }));
  return Clock::now();
}

Status Daemon::ensure_pages(const std::vector<proto::SessionId>& ids) {
  // Sized before the threads start, so each writes only its own slot and no lock is needed; the
  // joins below make the slots safe to read.
  std::vector<Status> done(ids.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    threads.emplace_back([&, i] {
      Result<browser::AgentPage> page = browser::ensure_page(*state_, ids[i]);
      if (!page) done[i] = std::move(page).error();
    });
  }
  for (std::thread& t : threads) t.join();
  track();
  // With several failures, the first in the order of `ids` is returned, not the first to happen.
  for (Status& s : done) {
    if (!s) return std::move(s).error().context("opening the agents' pages");
  }
  return {};
}

Status Daemon::wait_pages(const std::vector<proto::SessionId>& ids) {
  return wait_registry("the agents' pages", [&](browser::Registry& reg) {
    for (const proto::SessionId& id : ids) {
      if (!browser::active_page(reg, id)) return false;
    }
    return true;
  });
}

std::optional<browser::AgentPage> Daemon::page(const proto::SessionId& id) { return browser::active_page_locked(id); }

std::string Daemon::target_of(const proto::SessionId& id) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return "";
  const browser::TabRecord* tab = browser::find_tab(it->second, it->second.active);
  return tab ? tab->target : "";
}

std::uint32_t Daemon::browser_pid(const fs::path& project) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  for (const auto& [key, entry] : reg.browsers) {
    if (entry.project == project && entry.connection && !entry.connection->closed()) return entry.pid;
  }
  return 0;
}

Status Daemon::leave_browsers() {
  track();
  browser::save_all();
  // Shared pointers are copied out so that the connections are shut down without holding the
  // registry's lock.
  std::vector<std::shared_ptr<cdp::Connection>> connections;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    for (const auto& [key, entry] : reg.browsers) {
      if (entry.connection) connections.push_back(entry.connection);
    }
  }
  // The holder sees the connection end as it sees a daemon's exit.
  for (const auto& connection : connections) cdp::cdp_shutdown(*connection);
  VORO_TRY_STATUS(wait_registry("the browsers' connections ending",
                                [](browser::Registry& reg) { return reg.browsers.empty(); }));
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  reg.agents.clear();
  reg.pages.clear();
  reg.handles.clear();
  // Wakes threads waiting on the registry so they look again at the emptied tables.
  ++reg.sequence;
  reg.changed.notify_all();
  return {};
}

void Daemon::adopt() {
  browser::start_or_reattach_browser(state_);
  track();
}

void Daemon::end_browsers() {
  // Must come before the shutdown, which leaves the registry without the entries the pids are read
  // from.
  track();
  for (const proto::SessionId& id : agents_) browser::release_for(id);
  browser::shutdown();
  // The readers forget their browsers once the connections ended.
  (void)wait_registry("the browsers ending", [](browser::Registry& reg) { return reg.browsers.empty(); });
}

void Daemon::end_everything() {
  end_browsers();
  std::vector<Started> running;
  for (const Started& s : started_) {
    // Tests both processes apart, since either can outlive the other; a holder pid of 0 counts as
    // not running.
    if (is_holder(s.holder) || is_browser(s.browser, s.exe)) running.push_back(s);
  }
  for (const Started& s : running) {
    // Identity is checked again right before each signal, because a process may have exited since
    // the list was made.
    if (is_holder(s.holder)) ::kill(s.holder, SIGTERM);
    if (is_browser(s.browser, s.exe)) ::kill(s.browser, SIGTERM);
  }
  const Clock::time_point deadline = Clock::now() + kEndGrace;
  const auto any_left = [&] {
    for (const Started& s : running) {
      if (is_holder(s.holder) || is_browser(s.browser, s.exe)) return true;
    }
    return false;
  };
  while (any_left() && Clock::now() < deadline) std::this_thread::sleep_for(kSlice);
  for (const Started& s : running) {
    // The negative pid reaches the whole process group, so the browser's child processes in it end
    // as well.
    if (is_browser(s.browser, s.exe)) ::kill(-s.browser, SIGKILL);
    if (is_holder(s.holder)) ::kill(s.holder, SIGKILL);
  }
  // A second call, such as the destructor's after an explicit one, then starts from an empty list.
  started_.clear();
}

void Daemon::track() {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  for (const auto& [key, entry] : reg.browsers) {
    const pid_t pid = static_cast<pid_t>(entry.pid);
    bool known = false;
    for (Started& s : started_) {
      if (s.browser != pid) continue;
      known = true;
      // A browser can be recorded before its holder's pid is known; a later call fills it in
      // without adding a second entry.
      if (s.holder == 0) s.holder = static_cast<pid_t>(entry.holder_pid);
    }
    if (!known) started_.push_back({static_cast<pid_t>(entry.holder_pid), pid, entry.exe});
  }
}

std::optional<proto::SessionId> Daemon::agent_on_page_or_say(const std::filesystem::path& home, const std::string& name,
                                                             const std::string& url) {
  Result<proto::SessionId> opened = agent_on_page(home, name, url);
  if (opened) return *opened;
  std::fprintf(stderr, "%s\n", opened.error().text().c_str());
  return std::nullopt;
}

bool browser_here_or_say() {
  if (browser::find_browser_binary()) return true;
  std::fprintf(stderr, "%s\n", browser::missing_browser_text().c_str());
  return false;
}

}  // namespace daemon_side
