// Attaching to a shell session through a real daemon: the terminal follows
// the client only for a usable new size, every client hears of it, a second
// attach on one connection does not double the output, and an ended
// session answers that its terminal is gone.
#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "core/client.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using proto::ClientMsg;
using proto::ServerMsg;
using test_support::kPatience;
using test_support::wait_until;

// One connection and everything the daemon sends on it, read by a thread.
class Client {
 public:
  explicit Client(const fs::path& socket) {
    auto conn = client::Connection::open_at(socket, proto::ClientKind::Cli, 20s);
    if (!conn) throw std::runtime_error(conn.error().text());
    conn_.emplace(std::move(*conn));
    reader_ = std::thread([this] {
      for (;;) {
        Result<std::optional<ServerMsg>> next = conn_->read();
        if (!next || !*next) return;
        std::lock_guard<std::mutex> lock(mu_);
        got_.push_back(std::move(**next));
      }
    });
  }
  ~Client() {
    ::shutdown(conn_->fd(), SHUT_RDWR);
    reader_.join();
  }
  void send(const ClientMsg& msg) { ASSERT_TRUE(conn_->send(msg)); }
  std::vector<ServerMsg> got() {
    std::lock_guard<std::mutex> lock(mu_);
    return got_;
  }
  template <class T>
  std::vector<T> of(const proto::SessionId& id) {
    std::vector<T> out;
    for (const ServerMsg& m : got()) {
      const T* t = m.get_if<T>();
      if (!t) continue;
      if constexpr (std::is_same_v<T, ServerMsg::Changed>) {
        if (t->session.id == id) out.push_back(*t);
      } else {
        if (t->id == id) out.push_back(*t);
      }
    }
    return out;
  }
  // The bytes of every Output of the session so far.
  std::string output(const proto::SessionId& id) {
    std::string out;
    for (const auto& o : of<ServerMsg::Output>(id)) out.append(o.data.begin(), o.data.end());
    return out;
  }

 private:
  std::optional<client::Connection> conn_;
  std::mutex mu_;
  std::vector<ServerMsg> got_;  // guarded by mu_
  std::thread reader_;
};

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class AttachLive : public ::testing::Test {
 protected:
  void SetUp() override { test_support::become_terminal_user(); }
  void TearDown() override { holder::end_orphans(); }

  proto::SessionId start_shell(test_support::LiveDaemon& daemon) {
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Shell;
    request.cwd = project_.path();
    request.cols = 80;
    request.rows = 24;
    auto created = daemon.create(request);
    if (!created) throw std::runtime_error(created.error().text());
    return *created;
  }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
  test_support::ScopedEnv shell_{"SHELL", std::string("/bin/sh")};
};

TEST_F(AttachLive, FitsTheTerminalOnlyToAUsableNewSizeAndNeverDoublesOutput) {
  test_support::LiveDaemon daemon(VORO_BINARY);
  const proto::SessionId id = start_shell(daemon);
  Client events(daemon.launcher().socket());
  Client viewer(daemon.launcher().socket());

  // Too narrow, no rows, the current size: each snapshot keeps 80 x 24.
  std::size_t snapshots = 0;
  for (auto [cols, rows] : {std::pair<std::uint16_t, std::uint16_t>{1, 40}, {80, 0}, {80, 24}, {120, 40}}) {
    viewer.send(ClientMsg::Attach{id, cols, rows});
    ++snapshots;
    ASSERT_TRUE(wait_until([&] { return viewer.of<ServerMsg::History>(id).size() == snapshots; }, kPatience));
  }
  const auto snaps = viewer.of<ServerMsg::Snapshot>(id);
  ASSERT_EQ(4u, snaps.size());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(80, snaps[i].cols) << i;
    EXPECT_EQ(24, snaps[i].rows) << i;
    EXPECT_TRUE(snaps[i].live);
  }
  EXPECT_EQ(120, snaps[3].cols);
  EXPECT_EQ(40, snaps[3].rows);
  // Each snapshot is followed by its history, on this connection.
  std::vector<int> order;
  for (const ServerMsg& m : viewer.got()) {
    if (m.is<ServerMsg::Snapshot>()) order.push_back(0);
    if (m.is<ServerMsg::History>()) order.push_back(1);
  }
  EXPECT_EQ((std::vector<int>{0, 1, 0, 1, 0, 1, 0, 1}), order);

  // The other client hears of the one resize, and of no other size.
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& c : events.of<ServerMsg::Changed>(id))
          if (c.session.cols == 120) return true;
        return false;
      },
      kPatience));
  for (const auto& c : events.of<ServerMsg::Changed>(id)) {
    EXPECT_TRUE(c.session.cols == 80 || c.session.cols == 120) << c.session.cols;
    EXPECT_TRUE(c.session.rows == 24 || c.session.rows == 40) << c.session.rows;
  }

  // Four attaches on one connection: each Output arrives once.
  daemon.type(id, "printf 'A%sB\\n' -mid-");
  daemon.type(id, "printf 'C%sD\\n' -end-");
  ASSERT_TRUE(wait_until([&] { return viewer.output(id).find("C-end-D") != std::string::npos; }, kPatience))
      << viewer.output(id);
  EXPECT_EQ(1u, count(viewer.output(id), "A-mid-B")) << viewer.output(id);
  EXPECT_EQ(1u, count(viewer.output(id), "C-end-D")) << viewer.output(id);

  // Once the shell has ended, an attach finds no terminal and resizes nothing.
  daemon.type(id, "exit");
  ASSERT_TRUE(wait_until(
      [&] {
        auto info = daemon.info(id);
        return info && (info->status == proto::Status::Exited || info->status == proto::Status::Lost);
      },
      kPatience));
  Client late(daemon.launcher().socket());
  late.send(ClientMsg::Attach{id, 100, 30});
  ASSERT_TRUE(wait_until([&] { return !late.of<ServerMsg::History>(id).empty(); }, kPatience));
  const auto ended = late.of<ServerMsg::Snapshot>(id);
  ASSERT_EQ(1u, ended.size());
  EXPECT_FALSE(ended[0].live);
  EXPECT_EQ(120, ended[0].cols);
  ASSERT_TRUE(daemon.launcher().stop());
}

}  // namespace
