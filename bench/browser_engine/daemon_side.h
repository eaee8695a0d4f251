// bench/browser_engine/daemon_side.h: the daemon's browser work, run in this
// process the way the daemon runs it: a daemon state holding the agents'
// sessions (no program runs in them), the process's one browser registry,
// the live view's Open input, and the steps of the daemon's exit and start
// that leave and take over the browsers. The browsers' holders are this
// program run as "<program> browser-hold" (see main), the code `voro
// browser-hold` runs.
//
// Every browser and holder started here is remembered, so that
// end_everything (also run by the destructor) ends whatever still runs, be
// it known to the registry, left by a simulated exit, or half-started when
// an interrupt came.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"
#include "core/result.h"

namespace daemon_side {

using Clock = std::chrono::steady_clock;

class Daemon {
 public:
  Daemon();
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // The daemon state the agents' sessions are in.
  const vorod::StateHandle& state() const { return state_; }

  // A new agent's session in `project`.
  proto::SessionId add_agent(const std::filesystem::path& project, const std::string& name);

  // A new agent in the project `home/name` with `url` opened and loaded.
  // Fails with "the page did not open" and the cause.
  Result<proto::SessionId> agent_on_page(const std::filesystem::path& home, const std::string& name,
                                         const std::string& url);
  // The same with its failure printed to standard error.
  std::optional<proto::SessionId> agent_on_page_or_say(const std::filesystem::path& home, const std::string& name,
                                                       const std::string& url);

  // What the daemon does for the live view's {"Open":{"url":...}}: the
  // agent's page made (its project's browser started when none runs), then
  // the address opened in it. Returns once the navigation is sent.
  Status open(const proto::SessionId& id, const std::string& url);
  // Waits until the agent's active tab shows `url` and has stopped loading,
  // as its live view says it; the moment that was seen.
  Result<Clock::time_point> wait_loaded(const proto::SessionId& id, const std::string& url);

  // browser::ensure_page for each agent at once, each on its own thread, as
  // agents asking for their pages together get them.
  Status ensure_pages(const std::vector<proto::SessionId>& ids);
  // Waits until every agent of `ids` has a page set up to act on.
  Status wait_pages(const std::vector<proto::SessionId>& ids);
  // The agent's active page and its DevTools target; none without one.
  std::optional<browser::AgentPage> page(const proto::SessionId& id);
  std::string target_of(const proto::SessionId& id);
  // The main process of the running browser of `project`; 0 for none.
  std::uint32_t browser_pid(const std::filesystem::path& project);

  // As a daemon that exits leaving its browsers running: their state
  // written (browser::save_all), their connections gone, and the registry
  // left as empty as a new daemon's.
  Status leave_browsers();
  // As a daemon that starts: the saved browsers taken over.
  void adopt();
  // As a full stop: every agent released and every browser ended; waits
  // until the registry has none.
  void end_browsers();
  // end_browsers, then every browser and holder started here that still runs
  // is ended (SIGTERM, SIGKILL to the browser's group after a grace).
  void end_everything();

 private:
  // Remembers the processes of every browser the registry knows.
  void track();

  struct Started {
    pid_t holder = 0;
    pid_t browser = 0;
    std::filesystem::path exe;
  };
  vorod::StateHandle state_;
  std::vector<proto::SessionId> agents_;
  std::vector<Started> started_;
};

// Whether a Chromium-family browser is here; when not, says so on standard
// error.
bool browser_here_or_say();

}  // namespace daemon_side
