#include "cli/daemon/browser/apps/reopen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "cli/daemon/browser/apps/apps.h"
#include "cli/daemon/browser/guard/control_ports.h"
#include "cli/daemon/browser/launch.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/central/electron.h"
#include "cli/daemon/procs/procfs.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/procs.h"
#include "core/times.h"
#include "core/runner.h"
#include "core/unique_fd.h"
#include "core/versioned.h"

namespace electron {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using i18n::tr;

constexpr std::size_t kReaperStack = 64 * 1024;
constexpr std::string_view kListening = "DevTools listening on ws://";

// How the app was started, from /proc.
struct Started {
  fs::path exe;
  std::vector<std::string> args;  // after argv[0]
  runner::Env env;
  fs::path cwd;
};

std::optional<std::string> read_proc(pid_t pid, const char* what) {
  return versioned::read_bytes_or_none("/proc/" + std::to_string(pid) + "/" + what);
}

std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::optional<Started> read_started(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::error_code ec;
  Started s;
  s.exe = fs::read_symlink(base + "/exe", ec);
  if (ec) return std::nullopt;
  // A program replaced on disk since it started still runs from the old file.
  std::string exe = s.exe.string();
  if (exe.ends_with(" (deleted)")) return std::nullopt;
  s.cwd = fs::read_symlink(base + "/cwd", ec);
  if (ec) return std::nullopt;
  std::optional<std::string> cmdline = read_proc(pid, "cmdline");
  std::optional<std::string> environ = read_proc(pid, "environ");
  if (!cmdline || cmdline->empty() || !environ) return std::nullopt;
  std::vector<std::string> argv = split_nul(*cmdline);
  s.args.assign(argv.begin() + 1, argv.end());
  for (const std::string& pair : split_nul(*environ)) {
    const std::size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    s.env.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
  }
  return s;
}

// The time left until `deadline` as a poll timeout, at most `cap`.
int poll_wait_ms(Clock::time_point deadline, std::chrono::milliseconds cap) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp(left + std::chrono::milliseconds(1), std::chrono::milliseconds(1), cap).count());
}

// Whether the app ended within `limit`. Its process descriptor wakes the
// wait the moment it ends; where the system gives none, or one that says
// ended while the process still runs, the process is looked at every 25 ms.
bool wait_gone(pid_t pid, std::uint64_t started, std::chrono::milliseconds limit) {
  return procs::wait_ended(pid, limit, [&] { return !app_alive(pid, started); }, std::chrono::milliseconds(25));
}

// Readable when `log` is written to; none where the system cannot watch it.
UniqueFd watch_app_log(const fs::path& log) {
  UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (watch.valid() && ::inotify_add_watch(watch.get(), log.c_str(), IN_MODIFY) < 0) watch.reset();
  return watch;
}

// Waits until `log` is written to or 25 ms pass (without a watch, the whole
// 25 ms), so that the caller looks at the child's end that often; the
// watch's events are taken.
void wait_for_app_log(const UniqueFd& watch, Clock::time_point deadline) {
  if (!watch.valid()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_wait_ms(deadline, std::chrono::milliseconds(25))));
    return;
  }
  pollfd p{watch.get(), POLLIN, 0};
  if (::poll(&p, 1, poll_wait_ms(deadline, std::chrono::milliseconds(25))) <= 0) return;
  alignas(inotify_event) char events[4096];
  while (::read(watch.get(), events, sizeof events) > 0) {
  }
}

std::string status_text(int status) {
  if (WIFEXITED(status)) return tr("exit code %{code}", {{"code", std::to_string(WEXITSTATUS(status))}});
  if (WIFSIGNALED(status)) return tr("signal %{signal}", {{"signal", std::to_string(WTERMSIG(status))}});
  return std::to_string(status);
}

// Reaps the app when it ends; it writes to its own file, never to us.
void start_reaper(runner::Child child) {
  auto held = std::make_shared<runner::Child>(std::move(child));
  Status started =
      vorod::start_detached("window-app", [held] { browser::reap_child(std::move(*held)); }, kReaperStack);
  if (!started) vorod::log("window: " + started.error().text());
}

// What the app wrote to its log since the last read of `in`.
void read_more(int in, std::string& pending) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<DevToolsEndpoint> devtools_line(std::string_view line) {
  const std::size_t at = line.find(kListening);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + kListening.size());
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ')) rest.remove_suffix(1);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view authority = rest.substr(0, slash);
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = authority.substr(0, colon);
  if (host != "127.0.0.1" && host != "localhost" && host != "[::1]") return std::nullopt;
  const std::string_view digits = authority.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + unsigned(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  return DevToolsEndpoint{static_cast<std::uint16_t>(port), std::string(rest.substr(slash))};
}

std::vector<std::string> reopen_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& a : args) {
    if (a.starts_with("--remote-debugging-port") || a == "--remote-debugging-pipe" ||
        a.starts_with("--remote-debugging-address")) {
      continue;
    }
    out.push_back(a);
  }
  out.push_back("--remote-debugging-port=0");
  return out;
}

Result<pid_t> reopen_electron_app(pid_t pid, std::string_view app_name, const fs::path& log,
                                  const ReopenLimits& limits) {
  if (app_kind(pid, app_name) != AppKind::Electron) {
    return Error(tr("Only an Electron app (that is not a browser) can be reopened with Voro."));
  }
  std::optional<std::uint64_t> started = procs::start_time(pid);
  std::optional<Started> how = read_started(pid);
  if (!started || !how) return Error(tr("I could not read how the app was opened."));

  if (::kill(pid, SIGTERM) != 0 && errno != ESRCH) return Error(tr("I could not read how the app was opened."));
  if (!wait_gone(pid, *started, limits.quit)) return Error(tr("The app did not quit; quit it yourself and try again."));

  // The app's output goes to a file of its own: it outlives the daemon, and
  // a pipe of ours would leave it writing into nothing once we are gone.
  std::error_code made;
  fs::create_directories(log.parent_path(), made);
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) return Error(tr("I could not open the app again: %{e}", {{"e", std::strerror(errno)}}));
  const off_t from = ::lseek(out, 0, SEEK_END);
  const int in = ::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0 || from < 0 || ::lseek(in, from, SEEK_SET) < 0) {
    const int e = errno;
    ::close(out);
    if (in >= 0) ::close(in);
    return Error(tr("I could not open the app again: %{e}", {{"e", std::strerror(e)}}));
  }
  // Watched before the app starts, so that no line it writes goes unseen.
  const UniqueFd watch = watch_app_log(log);
  runner::Command command;
  command.program = how->exe.string();
  command.args = reopen_arguments(how->args);
  command.cwd = how->cwd;
  command.env = how->env;
  command.new_session = true;  // the app outlives the daemon
  runner::SpawnOptions options;
  options.out_fd = out;
  options.err_fd = out;
  Result<runner::Child> child = runner::spawn(command, options);
  ::close(out);
  if (!child) {
    ::close(in);
    return Error(tr("I could not open the app again: %{e}", {{"e", child.error().text()}}));
  }
  const pid_t reopened = child->pid();

  // Its log, line by line, until the DevTools line comes, the app ends or
  // the time is up.
  const Clock::time_point deadline = Clock::now() + limits.port;
  std::string pending;
  std::optional<DevToolsEndpoint> endpoint;
  while (!endpoint && Clock::now() < deadline) {
    read_more(in, pending);
    std::size_t nl;
    while (!endpoint && (nl = pending.find('\n')) != std::string::npos) {
      endpoint = devtools_line(std::string_view(pending).substr(0, nl));
      pending.erase(0, nl + 1);
    }
    if (pending.size() > 64 * 1024) pending.erase(0, pending.size() - 4096);
    if (endpoint) break;
    if (std::optional<int> status = child->try_wait()) {
      ::close(in);
      return Error(tr("The app quit when reopening (%{status}).", {{"status", status_text(*status)}}));
    }
    wait_for_app_log(watch, deadline);
  }
  ::close(in);
  if (!endpoint) {
    // The app stays open as the user had it, only without the port.
    start_reaper(std::move(*child));
    return Error(tr("The app reopened, but did not open the debugging port."));
  }

  ReopenedApp app;
  app.pid = reopened;
  app.started = procs::start_time(reopened).value_or(0);
  app.port = endpoint->port;
  app.ws = endpoint->path;
  start_reaper(std::move(*child));
  add_app(app);
  guard::refresh_control_ports_now(browser::registry(), times::now_ms());
  vorod::log("window: reopened " + how->exe.filename().string() + " (pid " + std::to_string(reopened) +
             ") with DevTools on port " + std::to_string(app.port));
  run_new_session_hook(app);
  return reopened;
}

}  // namespace electron
