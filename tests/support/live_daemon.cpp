/*
 * Brings up a daemon, opens one CLI connection to it and wraps the requests of session tests in
 * plain calls. The constructor does the whole handshake, so a built object is ready for its first
 * request. Each query sends one message through `conn_` and gives a picker that takes the wanted
 * answer type apart. Queries that fail give an empty value instead of an error, except `create`,
 * which hands the error on.
 */
#include "tests/support/live_daemon.h"

#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

#include "core/proto/client_msg.h"
#include "core/proto/queue.h"
#include "core/proto/server_msg.h"
#include "tests/support/wait.h"

namespace test_support {

using proto::ClientMsg;
using proto::ServerMsg;

// The launcher comes first because the connection needs its socket path. Since `conn_` is declared
// after `launcher_`, it is also destroyed first, and a throw here still destroys whichever of the
// two was already filled.
LiveDaemon::LiveDaemon(const std::filesystem::path& binary, std::chrono::milliseconds start_wait,
                       std::chrono::milliseconds connect_wait,
                       std::vector<std::pair<std::string, std::string>> extra_env) {
  auto launched = DaemonLauncher::start(binary, start_wait, std::move(extra_env));
  if (!launched) throw std::runtime_error(launched.error().text());
  launcher_.emplace(std::move(*launched));
  auto conn = client::Connection::open_at(launcher_->socket(), proto::ClientKind::Cli, connect_wait);
  if (!conn) throw std::runtime_error(conn.error().text());
  conn_.emplace(std::move(*conn));
  // Every connection but a hook's gets the installed extensions right after
  // its Welcome: taken here, so that a test's first request reads its own
  // answer and not that list.
  // A push another feature sends meanwhile may come first: it is passed over
  // (and counted, should the list never come).
  int passed_over = 0;
  // Bounded, so that a daemon which keeps pushing other messages ends in the error below instead
  // of a loop without end. With two other pushes ahead of the list, the third read returns with
  // `passed_over` at 2.
  for (; passed_over < 16; ++passed_over) {
    auto pushed = conn_->read();
    if (!pushed) {
      throw std::runtime_error("the daemon did not send its extensions after the Welcome: " + pushed.error().text());
    }
    // A read that succeeds without a message is the end of the stream, so more reads would be no
    // use.
    if (!*pushed) break;
    if ((*pushed)->is<ServerMsg::Plugins>()) return;
  }
  throw std::runtime_error("the daemon did not send its extensions after the Welcome (" +
                           std::to_string(passed_over) + " other messages before the end)");
}

Result<proto::SessionId> LiveDaemon::create(const proto::CreateRequest& request) {
  return conn_->request<proto::SessionId>(ClientMsg::CreateSession{request}, [](const ServerMsg& m) {
    auto* c = m.get_if<ServerMsg::Created>();
    return c ? std::optional(c->id) : std::nullopt;
  });
}

std::vector<proto::SessionInfo> LiveDaemon::list() {
  auto got = conn_->request<std::vector<proto::SessionInfo>>(ClientMsg::ListSessions{}, [](const ServerMsg& m) {
    auto* s = m.get_if<ServerMsg::Sessions>();
    return s ? std::optional(s->sessions) : std::nullopt;
  });
  return got ? *got : std::vector<proto::SessionInfo>{};
}

// Asks for the whole list each time, so the result is fresh. The entry may be moved out because
// the list is a temporary of this call.
std::optional<proto::SessionInfo> LiveDaemon::info(const proto::SessionId& id) {
  for (auto& s : list()) {
    if (s.id == id) return std::move(s);
  }
  return std::nullopt;
}

// The picker takes the message as non-const, unlike the others, so that the tasks are moved out of
// it and not copied.
std::vector<proto::QueuedTask> LiveDaemon::tasks() {
  auto got = conn_->request<std::vector<proto::QueuedTask>>(
      ClientMsg::ListTasks{}, [](ServerMsg& m) -> std::optional<std::vector<proto::QueuedTask>> {
        if (auto* t = m.get_if<ServerMsg::Tasks>()) return std::move(t->tasks);
        return std::nullopt;
      });
  return got ? *got : std::vector<proto::QueuedTask>{};
}

std::string LiveDaemon::capture(const proto::SessionId& id) {
  auto got = conn_->request<std::string>(ClientMsg::Capture{id, true}, [](const ServerMsg& m) {
    auto* c = m.get_if<ServerMsg::Captured>();
    return c ? std::optional(c->text) : std::nullopt;
  });
  return got ? *got : "";
}

// A terminal sends a carriage return for Enter, not a newline. ASSERT_TRUE needs a void function,
// and its failure returns from this one only: the calling test runs on, marked as failed.
void LiveDaemon::type(const proto::SessionId& id, const std::string& line) {
  std::string bytes = line + "\r";
  ASSERT_TRUE(conn_->send(ClientMsg::Input{id, wire::Bytes(bytes.begin(), bytes.end())}));
}

// Each poll is a fresh capture, scrollback included, so text that has already scrolled off still
// counts. A failed capture reads as empty and is simply tried again until `patience` runs out.
bool LiveDaemon::screen_shows(const proto::SessionId& id, const std::string& text,
                              std::chrono::milliseconds patience) {
  return wait_until([&] { return capture(id).find(text) != std::string::npos; }, patience);
}

}  // namespace test_support
