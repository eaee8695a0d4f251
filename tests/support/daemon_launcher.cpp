/*
 * Runs the daemon binary as a child process for a test, waits until it answers on its socket, and
 * ends it. start() prepares the environment and the log, spawns the child and polls until it is
 * ready, has exited or is out of time. The launcher it returns owns the child: stop() asks for an
 * orderly exit, and the destructor kills what is left.
 */
#include "tests/support/daemon_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/client.h"
#include "core/paths.h"
#include "core/unique_fd.h"

extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPoll{10};

// Shows only that the socket takes a connection, which happens before the daemon is ready.
bool connects(const std::filesystem::path& socket) { return client::Connection::connect_at(socket).ok(); }

// The daemon accepts connections only once start-up is done (the socket
// exists, and queues callers, from early on), so a Welcome means it is ready.
bool welcomes(const std::filesystem::path& socket) {
  return client::Connection::open_at(socket, proto::ClientKind::Cli, std::chrono::seconds(20)).ok();
}

// The test's environment with VORO_IT_PATH_ONLY=1, then `extra`, whose
// names replace those already there (VORO_IT_PATH_ONLY=0 lets the daemon
// read the user's login shell as on a real machine).
runner::Env test_environment(std::vector<std::pair<std::string, std::string>> extra) {
  runner::Env env;
  auto replaced = [&](const std::string& name) {
    return std::any_of(extra.begin(), extra.end(), [&](const auto& kv) { return kv.first == name; });
  };
  for (char** e = environ; *e != nullptr; ++e) {
    std::string pair(*e);
    std::size_t eq = pair.find('=');
    // Splits at the first "=", so "A=b=c" gives A the value "b=c".
    if (eq != std::string::npos && !replaced(pair.substr(0, eq))) env.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
  }
  if (!replaced("VORO_IT_PATH_ONLY")) env.emplace_back("VORO_IT_PATH_ONLY", "1");
  if (!replaced("VORO_NO_NET")) env.emplace_back("VORO_NO_NET", "1");
  for (auto& kv : extra) {
    // A name set to kUnset was already left out of the inherited variables above, and skipping it
    // here removes it altogether. The pairs are moved from, so replaced() must not be called after
    // this loop.
    if (kv.second != kUnset) env.push_back(std::move(kv));
  }
  return env;
}

// A file that cannot be opened reads as empty.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

}  // namespace

bool wait_for_socket(const std::filesystem::path& socket, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!connects(socket)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

Result<DaemonLauncher> DaemonLauncher::start(const std::filesystem::path& binary, std::chrono::milliseconds wait,
                                             std::vector<std::pair<std::string, std::string>> extra_env) {
  std::filesystem::create_directories(paths::voro_home());
  const std::filesystem::path log = paths::log_path();
  // Opened for appending, so log() also returns what earlier daemons wrote to the same file.
  UniqueFd out(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!out.valid()) return errno_error(log.string(), errno);
  runner::Command command{.program = binary.string(), .args = {"daemon"}, .env = test_environment(std::move(extra_env))};
  runner::SpawnOptions streams;
  streams.err_fd = out.get();
  streams.out_fd = out.get();
  Result<runner::Child> child = runner::spawn(command, streams);
  if (!child) return std::move(child).error().context("starting " + binary.string());
  // Wrapped before the polling starts, so that each error return below kills and reaps the child
  // through the destructor.
  DaemonLauncher daemon(std::move(*child), paths::socket_path(), log);
  const Clock::time_point deadline = Clock::now() + wait;
  while (!connects(daemon.socket_) || !welcomes(daemon.socket_)) {
    // Looked at before the deadline, so a crash is reported with its status and not as a timeout.
    if (std::optional<int> status = daemon.child_.try_wait()) {
      return Error("the daemon ended at start-up (status " + std::to_string(*status) + "): " + daemon.log());
    }
    if (Clock::now() >= deadline) return Error("the daemon's socket did not answer in time: " + daemon.log());
    std::this_thread::sleep_for(kPoll);
  }
  return daemon;
}

DaemonLauncher::~DaemonLauncher() {
  // To kill(2), a pid of 0 or below means a group of processes, not one child.
  if (child_.pid() <= 0) return;
  child_.kill(SIGKILL);
  (void)child_.wait();
}

std::string DaemonLauncher::log() const { return read_all(log_); }

void DaemonLauncher::signal(int sig) { child_.kill(sig); }

// The status is the raw one from wait. After a timeout the child is still running.
std::optional<int> DaemonLauncher::wait_exit(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    if (std::optional<int> status = child_.try_wait()) return status;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
}

Result<int> DaemonLauncher::stop() {
  signal(SIGTERM);
  std::optional<int> status = wait_exit();
  if (!status) return Error("the daemon did not exit after SIGTERM");
  // WEXITSTATUS means something only after a normal exit. Death by a signal is an error here,
  // while a nonzero exit code is returned as the result.
  if (!WIFEXITED(*status)) return Error("the daemon did not exit normally (status " + std::to_string(*status) + ")");
  return WEXITSTATUS(*status);
}

}  // namespace test_support
