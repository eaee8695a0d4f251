// tests/support/daemon_launcher.h: a real `voro daemon` for a test. It runs
// with the test's environment (VORO_HOME from a TempHome), with its standard
// error appended to vorod.log in that home, without asking the login shell
// for its environment (VORO_IT_PATH_ONLY=1), which keeps start-up fast, and
// without a network node (VORO_NO_NET=1): a test that wants the node passes
// {"VORO_NO_NET", kUnset}.
// start() returns once the daemon answers a handshake on its socket, that
// is once its start-up is done; it never sleeps for a fixed time. A daemon still running when the object goes is
// killed and reaped, so no test leaves one behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/runner.h"

namespace test_support {

// As the value of an extra variable: the daemon's environment leaves it out.
inline constexpr const char* kUnset = "\x01unset";

class DaemonLauncher {
 public:
  // Starts `binary daemon` and waits up to `wait` for its Welcome. Fails when
  // it cannot start, ends first (the error holds its log) or is not reached in time.
  static Result<DaemonLauncher> start(const std::filesystem::path& binary,
                                      std::chrono::milliseconds wait = std::chrono::seconds(20),
                                      std::vector<std::pair<std::string, std::string>> extra_env = {});

  DaemonLauncher(DaemonLauncher&&) noexcept = default;
  DaemonLauncher& operator=(DaemonLauncher&&) noexcept = default;
  ~DaemonLauncher();

  pid_t pid() const { return pid_; }
  const std::filesystem::path& socket() const { return socket_; }
  // What the daemon has logged so far.
  std::string log() const;

  // Sends `sig` to the daemon unless it was reaped already.
  void signal(int sig);
  // Waits for the daemon to end: its wait status, or none at the time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // SIGTERM, then wait_exit: the exit code, or an error when it did not
  // exit normally in time.
  Result<int> stop();

 private:
  DaemonLauncher(runner::Child child, std::filesystem::path socket, std::filesystem::path log)
      : child_(std::move(child)), pid_(child_.pid()), socket_(std::move(socket)), log_(std::move(log)) {}

  runner::Child child_;
  pid_t pid_ = -1;
  std::filesystem::path socket_;
  std::filesystem::path log_;
};

// Waits until something accepts a connection at `socket`; false at the time-out.
bool wait_for_socket(const std::filesystem::path& socket, std::chrono::milliseconds timeout);

}  // namespace test_support
