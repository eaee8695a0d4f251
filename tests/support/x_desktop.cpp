/*
 * Brings up an X server and then a session bus as child processes, each of which reports where it
 * listens on its piped standard output. Those two answers feed the environment given to every
 * program started afterwards. If a step fails, the reason is stored and the remaining steps are
 * skipped, so a test has to look at the failure text before it starts programs. Teardown runs the
 * other way round: programs, bus, X server.
 */
#include "tests/support/x_desktop.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "core/unique_fd.h"

extern char** environ;

namespace test_support {
namespace {

// Reads from `fd` until a line ends or `limit` passes; the line without its
// newline, none at the end or on time-out.
std::optional<std::string> first_line(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string got;
  char c = 0;
  for (;;) {
    // Worked out anew on each pass, so interrupted calls and slowly arriving bytes cannot stretch
    // the limit. Less than a millisecond left truncates to 0 and counts as a time-out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    // One byte at a time, so nothing after the newline is consumed.
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return got;
    got += c;
  }
}

// Ends a child started as a session leader with everything it started
// under it, by its pid.
void stop(runner::Child& child) {
  // A pid of 0 must not get through: kill(-0) would signal the test's own process group. For a
  // session leader the pid is also the group id, so the negated pid below reaches its descendants
  // as well.
  if (child.pid() <= 0 || child.try_wait()) return;
  ::kill(-child.pid(), SIGTERM);
  child.kill(SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls every 5 ms and turns to SIGKILL after 5 seconds. The last group signal, after the loop,
  // catches descendants that outlived the leader.
  while (!child.try_wait()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-child.pid(), SIGKILL);
      child.kill(SIGKILL);
      child.wait();
      break;
    }
    ::usleep(5000);
  }
  ::kill(-child.pid(), SIGKILL);
}

}  // namespace

XDesktop::XDesktop() {
  const std::filesystem::path runtime = dir_.path() / "run";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  // No blinking caret and no animations: a still window stays still.
  dir_.write("config/gtk-3.0/settings.ini", "[Settings]\ngtk-cursor-blink=false\ngtk-enable-animations=false\n");

  runner::SpawnOptions piped;
  piped.out = runner::Stdio::Pipe;
  // With `-displayfd 1` the server picks a free display and writes its number to the pipe, so 99
  // becomes `:99` below.
  runner::Command x{.program = "Xvfb",
                    .args = {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24", "-noreset"},
                    .env = full_env(),
                    .new_session = true};
  Result<runner::Child> started = runner::spawn(x, piped);
  if (!started) {
    failure_ = "Xvfb: " + started.error().text();
    return;
  }
  xvfb_ = std::move(*started);
  UniqueFd x_out(xvfb_->take_stdout());
  std::optional<std::string> number = first_line(x_out.get(), std::chrono::seconds(60));
  if (!number || number->empty()) {
    failure_ = "Xvfb gave no display";
    return;
  }
  display_ = ":" + *number;

  // Started after display_ is set, so full_env() already carries DISPLAY for the bus and the
  // services it launches. `--nofork` keeps the daemon under the pid that stop() signals.
  runner::Command d{.program = "dbus-daemon",
                    .args = {"--session", "--nofork", "--nosyslog", "--print-address=1"},
                    .env = full_env(),
                    .new_session = true};
  started = runner::spawn(d, piped);
  if (!started) {
    failure_ = "dbus-daemon: " + started.error().text();
    return;
  }
  dbus_ = std::move(*started);
  UniqueFd d_out(dbus_->take_stdout());
  std::optional<std::string> address = first_line(d_out.get(), std::chrono::seconds(60));
  if (!address || address->empty()) {
    failure_ = "dbus-daemon gave no address";
    return;
  }
  bus_ = *address;
}

XDesktop::~XDesktop() {
  for (auto& app : apps_) stop(*app);
  if (dbus_) stop(*dbus_);
  if (xvfb_) stop(*xvfb_);
}

std::map<std::string, std::string> XDesktop::env() const {
  std::map<std::string, std::string> out = {
      {"XDG_RUNTIME_DIR", (dir_.path() / "run").string()},
      {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
      {"XDG_CACHE_HOME", (dir_.path() / "cache").string()},
      {"LANG", "C"},
      {"LC_ALL", "C"},
      {"GSETTINGS_BACKEND", "memory"},
  };
  if (!display_.empty()) out["DISPLAY"] = display_;
  if (!bus_.empty()) out["DBUS_SESSION_BUS_ADDRESS"] = bus_;
  return out;
}

runner::Env XDesktop::full_env() const {
  std::map<std::string, std::string> merged;
  for (char** e = environ; e && *e; ++e) {
    std::string pair = *e;
    std::size_t eq = pair.find('=');
    if (eq != std::string::npos) merged[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  // Inherited values go first: while display_ or bus_ is still empty, env() sets no replacement,
  // and a child would otherwise reach the desktop the tests were launched from.
  for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "NO_AT_BRIDGE"}) merged.erase(name);
  for (const auto& [name, value] : env()) {
    if (!value.empty()) merged[name] = value;
  }
  runner::Env out(merged.begin(), merged.end());
  return out;
}

Result<runner::Child*> XDesktop::start(const std::string& program, const std::vector<std::string>& args) {
  runner::SpawnOptions piped;
  piped.out = runner::Stdio::Pipe;
  runner::Command c{.program = program, .args = args, .env = full_env(), .new_session = true};
  Result<runner::Child> child = runner::spawn(c, piped);
  if (!child) return std::move(child).error();
  // Held through a pointer, so the address returned here stays valid when apps_ grows. The desktop
  // keeps ownership.
  apps_.push_back(std::make_unique<runner::Child>(std::move(*child)));
  return apps_.back().get();
}

}  // namespace test_support
