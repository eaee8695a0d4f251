// The service tool and the following of the services through a real
// daemon: the list of apps, starting, the log view, saving a command, and
// the overview and a server's lines as the main app follows them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using proto::ClientMsg;
using proto::ServerMsg;
using C = proto::ServiceCall;
using test_support::run_git;

// A connection whose reads give up after `ms` (an error then).
client::Connection follower(const fs::path& socket, proto::ClientKind kind) {
  Result<client::Connection> c = client::Connection::open_at(socket, kind, std::chrono::seconds(5));
  if (!c) throw std::runtime_error(c.error().text());
  timeval tv{30, 0};
  ::setsockopt(c->fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return std::move(*c);
}

// What `next` read last (or why it stopped), for the failure messages.
std::string last_read;

// The next message `take` accepts, passing over the others; none at the
// end or after 30 s without a message.
template <class Take>
auto next(client::Connection& c, Take take) -> decltype(take(std::declval<ServerMsg&>())) {
  for (;;) {
    Result<std::optional<ServerMsg>> got = c.read();
    if (!got || !*got) {
      last_read = "no message (" + (got ? std::string("the daemon closed") : got.error().text()) +
                  ") after: " + last_read;
      return std::nullopt;
    }
    last_read = proto::debug_text(**got);
    if (auto value = take(**got)) return value;
  }
}

// Whether a GET of `path` on the loopback port was answered at all.
bool get_path(std::uint16_t port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
  bool answered = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[256];
    answered = ::read(fd, buf, sizeof buf) > 0;
  }
  ::close(fd);
  return answered;
}

std::optional<std::vector<proto::PortalInfo>> services_of(ServerMsg& m) {
  if (auto* s = m.get_if<ServerMsg::Services>()) return s->portals;
  return std::nullopt;
}

class ServiceTool : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    fs::create_directories(repo_ / ".voro");
    run_git(repo_, {"init", "-q", "-b", "main"});
    // A hundred error lines, some plain ones, then a server on any free port.
    dev("for i in $(seq 1 100); do echo \"Error: db down $i\"; echo \"plain $i\"; done; "
        "exec python3 -m http.server 0");
    daemon_.emplace(VORO_BINARY);
  }
  void TearDown() override {
    daemon_.reset();
    holder::end_orphans();
  }
  void dev(const std::string& body) {
    std::ofstream(repo_ / ".voro" / "dev") << "#!/bin/sh\n" << body << "\n";
    ::chmod((repo_ / ".voro" / "dev").c_str(), 0755);
  }
  // The call's answer: the text of Text, Url or Shared, "done", or the error.
  std::pair<bool, std::string> call(C request, std::optional<proto::SessionId> agent = std::nullopt) {
    Result<std::pair<bool, std::string>> got = daemon_->connection().request<std::pair<bool, std::string>>(
        ClientMsg::ServiceCall{++req_, agent, std::move(request)},
        [&](const ServerMsg& m) -> std::optional<std::pair<bool, std::string>> {
          const auto* r = m.get_if<ServerMsg::ServiceResult>();
          if (!r || r->req != req_) return std::nullopt;
          if (!r->result.ok()) return std::make_pair(false, r->result.error());
          const proto::ServiceOutput& out = r->result.value();
          if (auto* t = out.get_if<proto::ServiceOutput::Text>()) return std::make_pair(true, t->text);
          if (auto* u = out.get_if<proto::ServiceOutput::Url>()) return std::make_pair(true, u->url);
          if (auto* s = out.get_if<proto::ServiceOutput::Shared>()) return std::make_pair(true, s->url.value_or(""));
          return std::make_pair(true, std::string("done"));
        });
    EXPECT_TRUE(got) << got.error().text();
    return got ? *got : std::make_pair(false, std::string());
  }
  std::string list() { return call(C::List{}).second; }
  // Opens the project's portal and the proxy as an agent's terminal there
  // does. Ten proxy ports serve every daemon of the machine: `proxied_` says
  // whether this one got one, or found them all held by other daemons.
  void open_portal() {
    voro_run::Ran ran = voro_run::run({"new", "-a", "shell", "-C", repo_.string()});
    ASSERT_EQ(0, ran.code) << ran.out << ran.err;
    const std::string proxied = "app proxy on *.voro.localhost:";
    const std::string busy = "proxy: no free port between ";
    ASSERT_TRUE(test_support::wait_until(
        [&] {
          const std::string log = daemon_->launcher().log();
          return log.find(proxied) != std::string::npos || log.find(busy) != std::string::npos;
        },
        test_support::kPatience))
        << daemon_->launcher().log();
    proxied_ = daemon_->launcher().log().find(proxied) != std::string::npos;
  }
  bool running() { return list().find("  web · .voro/dev · running · port ") != std::string::npos; }

  test_support::TempHome home_;
  test_support::TempDir user_home_{"voro-tool-home"};
  test_support::TempDir dir_{"voro-tool-live"};
  test_support::ScopedEnv home_env_{"HOME", user_home_.path().string()};
  test_support::ScopedEnv shell_env_{"SHELL", std::string("/bin/sh")};
  fs::path repo_ = procs::resolve_path(dir_.path()) / "shop";
  std::optional<test_support::LiveDaemon> daemon_;
  std::uint64_t req_ = 0;
  bool proxied_ = false;
};

TEST_F(ServiceTool, ListsStartsReadsLogsAndSavesACommand) {
  EXPECT_EQ("no app with a portal yet", list());
  open_portal();
  if (HasFatalFailure()) return;
  if (!proxied_) GTEST_SKIP() << "every proxy port is in use on this machine";

  const auto [started, text] = call(C::Start{repo_, std::nullopt});
  ASSERT_TRUE(started) << text;
  EXPECT_TRUE(text.starts_with("web starting: .voro/dev · http://shop.voro.localhost:")) << text;
  ASSERT_TRUE(test_support::wait_until([&] { return running(); }, test_support::kPatience)) << list();
  const std::string listed = list();
  EXPECT_TRUE(listed.starts_with("http://shop.voro.localhost:")) << listed;
  std::smatch block;
  ASSERT_TRUE(std::regex_search(listed, block, std::regex(" \\(ports ([0-9]+)–([0-9]+)\\)\n"))) << listed;
  EXPECT_EQ(std::stoi(block[1]) + 8, std::stoi(block[2]));
  const auto [again, already] = call(C::Start{repo_, std::nullopt});
  EXPECT_TRUE(already.starts_with("web is already running · http://shop.voro.localhost:")) << already;

  const proto::ServiceRef web = proto::ServiceRef::Named{repo_, "web"};
  const auto [ok, logs] = call(C::Logs{web, std::nullopt, std::string("DOWN"), true, 0});
  ASSERT_TRUE(ok) << logs;
  EXPECT_NE(logs.find("\n(+20 earlier lines; use since or limit)\n"), std::string::npos) << logs;
  EXPECT_EQ(std::string::npos, logs.find("plain"));
  EXPECT_TRUE(logs.ends_with("Error: db down 100")) << logs;

  const auto [cleared, done] = call(C::SetCommand{repo_, "   "});
  EXPECT_TRUE(cleared);
  EXPECT_EQ("done", done);
  const auto [failed, why] = call(C::Start{repo_, std::string("worker")});
  EXPECT_FALSE(failed);
  EXPECT_EQ("Voro could not find a command to start worker in shop.", why);
  const auto [gone, outside] = call(C::Logs{proto::ServiceRef::Named{dir_.path(), "web"}, {}, {}, false, 0});
  EXPECT_FALSE(gone);
  EXPECT_EQ("No Voro app in this folder", outside);
  EXPECT_EQ("invalid container", call(C::ContainerLogs{"a/b", 10}).second);

  EXPECT_EQ("done", call(C::Stop{web}).second);
  EXPECT_TRUE(test_support::wait_until([&] { return list().find("  web · .voro/dev · stopped") != std::string::npos; },
                                       test_support::kPatience))
      << list();
}

TEST_F(ServiceTool, FollowersGetTheOverviewTheLinesAndTheFiguresOnlyWhileFollowing) {
  const fs::path socket = paths::socket_path();
  client::Connection app = follower(socket, proto::ClientKind::App);
  client::Connection terminal = follower(socket, proto::ClientKind::Cli);
  // Right after the handshake, before any change: the overview as it is.
  std::optional<std::vector<proto::PortalInfo>> first = next(app, services_of);
  ASSERT_TRUE(first) << last_read;
  EXPECT_TRUE(first->empty());
  ASSERT_TRUE(next(terminal, services_of)) << last_read;
  ASSERT_TRUE(terminal.send(ClientMsg::ListServices{true, std::nullopt}));

  // The app's address is no part of this test: it runs with or without the proxy.
  open_portal();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(call(C::Start{repo_, std::nullopt}).first);
  // The app sees the server come up, then its figures while it is followed.
  ASSERT_TRUE(app.send(ClientMsg::ListServices{true, std::nullopt}));
  std::optional<proto::SessionId> id;
  std::optional<std::vector<proto::PortalInfo>> measured = next(app, [&](ServerMsg& m) {
    std::optional<std::vector<proto::PortalInfo>> list = services_of(m);
    if (!list || list->size() != 1 || list->front().services.size() != 1) return decltype(list){};
    const proto::ServiceInfo& s = list->front().services.front();
    id = s.id;
    return s.state == proto::ServiceState::Running && s.memory ? list : std::nullopt;
  });
  ASSERT_TRUE(measured) << last_read << "\n" << daemon_->launcher().log();
  ASSERT_TRUE(id);

  // Two followers of the server's output get the same lines.
  client::Connection a = follower(socket, proto::ClientKind::Cli);
  client::Connection b = follower(socket, proto::ClientKind::Cli);
  for (client::Connection* c : {&a, &b}) {
    ASSERT_TRUE(c->send(ClientMsg::ListServices{true, id}));
    ASSERT_TRUE(c->send(ClientMsg::Ping{}));
    ASSERT_TRUE(next(*c, [](ServerMsg& m) { return m.is<ServerMsg::Pong>() ? std::optional<bool>(true) : std::nullopt; }))
        << last_read;
  }
  // A request the server writes a line about, which both are following now.
  const std::uint16_t port = measured->front().services.front().port.value_or(0);
  ASSERT_NE(0, port);
  const auto lines_with_get = [](ServerMsg& m) -> std::optional<std::vector<proto::LogLine>> {
    auto* l = m.get_if<ServerMsg::ServiceLog>();
    if (!l) return std::nullopt;
    for (const proto::LogLine& line : l->lines) {
      if (line.text.find("GET /voro-probe") != std::string::npos) return l->lines;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(get_path(port, "/voro-probe"));
  std::optional<std::vector<proto::LogLine>> got_a = next(a, lines_with_get);
  ASSERT_TRUE(got_a) << last_read << "\n" << daemon_->launcher().log();
  std::optional<std::vector<proto::LogLine>> got_b = next(b, lines_with_get);
  ASSERT_TRUE(got_b) << last_read << "\n" << daemon_->launcher().log();
  EXPECT_EQ(*got_a, *got_b);

  // The terminal got no published change: its next answer is the Pong.
  ASSERT_TRUE(terminal.send(ClientMsg::Ping{}));
  std::optional<bool> pong = next(terminal, [](ServerMsg& m) -> std::optional<bool> {
    if (m.is<ServerMsg::Services>()) return false;
    if (m.is<ServerMsg::Pong>()) return true;
    return std::nullopt;
  });
  EXPECT_EQ(std::optional<bool>(true), pong) << last_read;

  // Once nobody follows, the figures go.
  for (client::Connection* c : {&app, &terminal, &a, &b}) ASSERT_TRUE(c->send(ClientMsg::ListServices{false, std::nullopt}));
  std::optional<std::vector<proto::PortalInfo>> plain = next(app, [](ServerMsg& m) {
    std::optional<std::vector<proto::PortalInfo>> list = services_of(m);
    return list && list->size() == 1 && list->front().services.size() == 1 && !list->front().services[0].memory &&
                   !list->front().services[0].cpu
               ? list
               : std::nullopt;
  });
  EXPECT_TRUE(plain) << last_read << "\n" << daemon_->launcher().log();
}

}  // namespace
