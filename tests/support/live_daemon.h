// tests/support/live_daemon.h: a real daemon of the test's home and one
// connection to it, with the requests that tests of whole sessions make.
// Tests add what only they need by deriving from it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/client.h"
#include "core/proto/create_request.h"
#include "core/proto/ids.h"
#include "core/proto/session.h"
#include "core/result.h"
#include "tests/support/daemon_launcher.h"

namespace proto {
struct QueuedTask;  // core/proto/queue.h
}  // namespace proto

namespace test_support {

class LiveDaemon {
 public:
  // Starts `binary` as the home's daemon and connects; throws when either
  // fails, so a fixture that cannot start stops its test at once.
  // `extra_env` adds to (or replaces) the daemon's environment.
  explicit LiveDaemon(const std::filesystem::path& binary,
                      std::chrono::milliseconds start_wait = std::chrono::seconds(20),
                      std::chrono::milliseconds connect_wait = std::chrono::seconds(5),
                      std::vector<std::pair<std::string, std::string>> extra_env = {});

  DaemonLauncher& launcher() { return *launcher_; }
  client::Connection& connection() { return *conn_; }

  Result<proto::SessionId> create(const proto::CreateRequest& request);
  // Every session, or none when the daemon does not answer.
  std::vector<proto::SessionInfo> list();
  std::optional<proto::SessionInfo> info(const proto::SessionId& id);
  // The task queue, in the daemon's order; empty when it does not answer.
  std::vector<proto::QueuedTask> tasks();
  // The session's screen with its scrollback; empty when there is no answer.
  std::string capture(const proto::SessionId& id);
  // Types `line` and Enter into the session.
  void type(const proto::SessionId& id, const std::string& line);
  // Waits until the screen shows `text`; false at the time-out.
  bool screen_shows(const proto::SessionId& id, const std::string& text,
                    std::chrono::milliseconds patience = std::chrono::seconds(15));

 private:
  std::optional<DaemonLauncher> launcher_;
  std::optional<client::Connection> conn_;
};

}  // namespace test_support
