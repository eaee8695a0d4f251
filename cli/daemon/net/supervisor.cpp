#include "cli/daemon/net/supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "cli/daemon/net/leftover.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/paths.h"
#include "core/runner.h"
#include "core/unique_fd.h"

namespace net {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::chrono::seconds kLongestBackoff{30};
constexpr auto kLongRun = 60s;

void real_sleep(std::chrono::seconds delay) {
  // sleep_for carries on after a signal for the rest of the time.
  std::this_thread::sleep_for(delay);
}

void write_pid(int pid) {
  UniqueFd fd(::open(pid_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return;
  (void)::fchmod(fd.get(), 0600);
  const std::string text = std::to_string(pid);
  (void)!::write(fd.get(), text.data(), text.size());
}

}  // namespace

Backoff after_run(std::chrono::seconds backoff, std::chrono::steady_clock::duration ran) {
  const std::chrono::seconds delay = ran > kLongRun ? 1s : backoff;
  return {delay, 2 * std::min(delay, kLongestBackoff)};
}

std::string exit_text(int status) {
  if (status < 0) return "the wait failed";
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* abbrev = ::sigabbrev_np(sig);
    std::string text = "signal: " + std::to_string(sig);
    if (abbrev != nullptr) text.append(" (SIG").append(abbrev).append(")");
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "wait status " + std::to_string(status);
}

void supervise(const fs::path& program, Supervised shared) {
  if (!shared.sleep) shared.sleep = real_sleep;
  stop_leftover();
  std::chrono::seconds backoff = 1s;
  const fs::path folder = paths::voro_home() / "net";
  for (;;) {
    std::error_code ignored;
    // The node's log and pid are the user's alone, as the rest of the home.
    if (fs::create_directories(folder, ignored)) ::chmod(folder.c_str(), 0700);
    UniqueFd log_fd(::open((folder / "net.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (log_fd.valid()) (void)::fchmod(log_fd.get(), 0600);
    runner::Command command{program.string(), {"net", "serve"}};
    runner::SpawnOptions options;
    options.err_fd = log_fd.valid() ? log_fd.get() : -1;
    const auto started = shared.now();
    Result<runner::Child> child = runner::spawn(command, options);
    log_fd.reset();
    std::chrono::seconds delay = backoff;
    if (!child) {
      vorod::log("voro net did not start: " + child.error().text());
      const Backoff next = after_run(backoff, shared.now() - started);
      delay = next.delay;
      backoff = next.next;
    } else {
      shared.node_pid.store(child->pid());
      // A stop that began meanwhile may have read no pid to signal.
      if (shared.stopping.load()) child->kill(SIGTERM);
      write_pid(child->pid());
      const int status = child->wait();
      shared.node_pid.store(0);
      const Backoff next = after_run(backoff, shared.now() - started);
      delay = next.delay;
      backoff = next.next;
      vorod::log("voro net exited (" + exit_text(status) + "); again in " + std::to_string(delay.count()) + "s");
    }
    if (shared.stopping.load()) return;
    shared.sleep(delay);
    // No node starts once the daemon is stopping.
    if (shared.stopping.load()) return;
  }
}

void start_supervisor(const vorod::StateHandle& state) {
  if (std::getenv("VORO_NO_NET") != nullptr) return;
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) return;
  (void)vorod::start_detached("voro-net", [state, program] {
    supervise(program, Supervised{state->stopping, state->node_pid});
  });
}

}  // namespace net
