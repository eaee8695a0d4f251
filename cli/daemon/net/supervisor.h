// cli/daemon/net/supervisor.h: the daemon keeps this machine's network node
// (`voro net serve`) running as its child on the thread "voro-net": it logs
// the node's standard error to net/net.log, publishes the node's pid (in
// the daemon state and in net/net.pid) and starts it again when it ends,
// after 1, 2, 4 ... 60 s of quick failures and after 1 s once a run lasted
// over a minute.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "cli/daemon/runtime/state.h"

namespace net {

// The wait before the next start and the backoff after it, given the
// current backoff and how long the node ran.
struct Backoff {
  std::chrono::seconds delay;
  std::chrono::seconds next;
};
Backoff after_run(std::chrono::seconds backoff, std::chrono::steady_clock::duration ran);

// "exit status: 3", "signal: 9 (SIGKILL)": a wait status as the log says it.
std::string exit_text(int wait_status);

// What the supervisor shares with the daemon and the clock it waits on;
// tests give their own clock.
struct Supervised {
  std::atomic<bool>& stopping;
  std::atomic<std::int32_t>& node_pid;
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::seconds)> sleep;  // none: the real one
};

// The body of "voro-net": a node an earlier daemon left is stopped first,
// then `program net serve` is run again and again until `stopping` is set
// when a run has ended.
void supervise(const std::filesystem::path& program, Supervised shared);

// Starts "voro-net" for this daemon, unless VORO_NO_NET is set (to
// anything, also the empty text). Called once at start-up.
void start_supervisor(const vorod::StateHandle& state);

}  // namespace net
