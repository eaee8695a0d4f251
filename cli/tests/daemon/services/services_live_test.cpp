// Dev servers through the real `voro` and its daemon: started when the app
// address is opened, shown crashed with their last lines, started again by
// the crash page's form, taken back by the next daemon, and ended by
// `voro stop`.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "cli/daemon/services/registry.h"
#include "core/proto/client_msg.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/versioned.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using test_support::run_git;

std::string round_trip(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::uint16_t proxy_port_in(const std::string& log) {
  const std::string mark = "app proxy on *.voro.localhost:";
  const std::size_t at = log.rfind(mark);
  return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoi(log.substr(at + mark.size())));
}

// The servers here take any free port, which the daemon finds as it finds
// the port of any dev server: tests that run beside them and start a server
// on their block's first port (the same in every test's home) never meet
// them there.
constexpr const char* kServer = "exec python3 -m http.server 0";

std::vector<services::Saved> saved() {
  return services::parse_saved(versioned::read_bytes_or_none(paths::services_path()).value_or("[]"))
      .value_or(std::vector<services::Saved>{});
}

class ServicesLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    fs::create_directories(repo_ / ".voro");
    run_git(repo_, {"init", "-q", "-b", "main"});
    dev(kServer);
    run_git(repo_, {"add", "-A"});
    run_git(repo_, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "first"});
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
  // The proxy's port once a shell session in the project opened its portal.
  std::uint16_t open_portal() {
    voro_run::Ran ran = voro_run::run({"new", "-a", "shell", "-C", repo_.string()});
    EXPECT_EQ(0, ran.code) << ran.out << ran.err;
    test_support::wait_until([&] { return proxy_port_in(daemon_->launcher().log()) != 0; });
    return proxy_port_in(daemon_->launcher().log());
  }
  std::string get(std::uint16_t proxy, const std::string& extra = "") {
    return round_trip(proxy, "GET / HTTP/1.1\r\nHost: shop.voro.localhost:" + std::to_string(proxy) + "\r\n" + extra +
                                 "Connection: close\r\n\r\n");
  }

  test_support::TempHome home_;
  test_support::TempDir user_home_{"voro-svc-home"};
  test_support::TempDir dir_{"voro-svc-live"};
  test_support::ScopedEnv home_env_{"HOME", user_home_.path().string()};
  test_support::ScopedEnv shell_env_{"SHELL", std::string("/bin/sh")};
  fs::path repo_ = procs::resolve_path(dir_.path()) / "shop";
  std::optional<test_support::LiveDaemon> daemon_;
};

TEST_F(ServicesLive, ACrashShowsItsLinesUntilTheFormStartsItAgain) {
  dev("echo 'Error: boom'; exit 1");
  const std::uint16_t proxy = open_portal();
  if (proxy == 0) GTEST_SKIP() << "every proxy port is in use on this machine";
  const std::string crashed = get(proxy);
  EXPECT_TRUE(crashed.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << crashed;
  EXPECT_NE(crashed.find("shop crashed"), std::string::npos) << crashed;
  EXPECT_NE(crashed.find("<pre>$ .voro/dev\nError: boom</pre>"), std::string::npos) << crashed;
  ASSERT_EQ(1u, saved().size());
  EXPECT_EQ(proto::ServiceState::Crashed, saved()[0].state);
  EXPECT_EQ(1, saved()[0].exit_code.value_or(0));
  // The proxy never starts a crashed server by itself.
  EXPECT_NE(get(proxy).find("shop crashed"), std::string::npos);

  const std::string host = "shop.voro.localhost:" + std::to_string(proxy);
  const auto post = [&](const std::string& origin) {
    return round_trip(proxy, "POST /__voro/start HTTP/1.1\r\nHost: " + host + "\r\n" + origin +
                                 "Content-Length: 0\r\nConnection: close\r\n\r\n");
  };
  EXPECT_TRUE(post("").starts_with("HTTP/1.1 403 Forbidden\r\n"));
  EXPECT_TRUE(post("Origin: http://evil.example\r\n").starts_with("HTTP/1.1 403 Forbidden\r\n"));
  dev(kServer);
  const std::string again = post("Origin: http://" + host + "\r\n");
  EXPECT_TRUE(again.starts_with("HTTP/1.1 303 See Other\r\nLocation: /\r\n")) << again;
  const std::string served = get(proxy);
  EXPECT_TRUE(served.starts_with("HTTP/1.0 200 OK\r\n")) << served;
}

TEST_F(ServicesLive, TheNextDaemonTakesTheServerBackAndStopEndsIt) {
  // Deaf to SIGHUP, so only the follow-up kill ends it.
  dev(std::string("trap '' HUP; ") + kServer);
  const std::uint16_t proxy = open_portal();
  if (proxy == 0) GTEST_SKIP() << "every proxy port is in use on this machine";
  ASSERT_TRUE(get(proxy).starts_with("HTTP/1.0 200 OK\r\n")) << daemon_->launcher().log();
  ASSERT_EQ(1u, saved().size());
  const services::Saved before = saved()[0];
  EXPECT_EQ(proto::ServiceState::Running, before.state);

  ASSERT_TRUE(daemon_->launcher().stop());
  daemon_.reset();
  // While no daemon runs the server goes on.
  EXPECT_EQ(proto::ServiceState::Running, saved()[0].state);
  daemon_.emplace(VORO_BINARY);
  EXPECT_NE(daemon_->launcher().log().find("1 services adopted"), std::string::npos) << daemon_->launcher().log();
  const std::uint16_t again = proxy_port_in(daemon_->launcher().log());
  ASSERT_NE(0, again);
  EXPECT_TRUE(get(again).starts_with("HTTP/1.0 200 OK\r\n"));
  EXPECT_EQ(before.id, saved()[0].id);

  // What `voro stop` sends.
  ASSERT_TRUE(daemon_->connection().send(proto::ClientMsg::Shutdown{true}));
  ASSERT_TRUE(daemon_->launcher().wait_exit());
  EXPECT_EQ(proto::ServiceState::Stopped, saved()[0].state);
  EXPECT_TRUE(round_trip(before.port.value_or(1), "GET / HTTP/1.0\r\n\r\n").empty());
}

}  // namespace
