// A shell session started in a project through the real `voro` and its
// daemon: it gets the project's block of ports, the portal is logged and
// saved, and a session in a subfolder shares it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "cli/daemon/portals/portals.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/versioned.h"
#include "tests/support/git_repo.h"
#include "tests/support/own_loopback.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using test_support::run_git;

// A connection to 127.0.0.1:`port`; -1 when nothing answers.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

// What `port` answers to `request` before it closes the connection.
std::string round_trip(std::uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  if (fd < 0) return "";
  std::string out;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string http_get(std::uint16_t port, const std::string& host, const std::string& extra = "") {
  return round_trip(port, "GET / HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "Connection: close\r\n\r\n");
}

// The port in the daemon's "app proxy on *.voro.localhost:P" line; 0 when
// it logged none.
std::uint16_t proxy_port_in(const std::string& log) {
  const std::string mark = "app proxy on *.voro.localhost:";
  const std::size_t at = log.find(mark);
  return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoi(log.substr(at + mark.size())));
}

class PortalsLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    fs::create_directories(repo_ / ".voro");
    fs::create_directories(repo_ / "src");
    run_git(repo_, {"init", "-q", "-b", "main"});
    std::ofstream(repo_ / ".voro" / "dev") << "#!/bin/sh\nexec python3 -m http.server \"$PORT\"\n";
    ::chmod((repo_ / ".voro" / "dev").c_str(), 0755);
    run_git(repo_, {"add", "-A"});
    run_git(repo_, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "first"});
    daemon_.emplace(VORO_BINARY);
  }
  void TearDown() override {
    daemon_.reset();
    holder::end_orphans();
  }

  // The dev server binds the portal's own port, which the kernel could hand
  // to another test's connection in the moment before it starts.
  test_support::OwnLoopback network_;

  std::optional<proto::SessionId> session_in(const fs::path& folder) {
    for (const proto::SessionInfo& info : daemon_->list()) {
      if (info.cwd == folder) return info.id;
    }
    return std::nullopt;
  }
  proto::SessionId start_shell(const fs::path& folder) {
    voro_run::Ran ran = voro_run::run({"new", "-a", "shell", "-C", folder.string()});
    EXPECT_EQ(0, ran.code) << ran.out << ran.err;
    std::optional<proto::SessionId> id = session_in(folder);
    EXPECT_TRUE(id) << folder;
    return id.value_or(proto::SessionId{});
  }

  test_support::TempHome home_;
  test_support::TempDir user_home_{"voro-portals-home"};
  test_support::TempDir dir_{"voro-portals-live"};
  test_support::ScopedEnv home_env_{"HOME", user_home_.path().string()};
  test_support::ScopedEnv shell_env_{"SHELL", std::string("/bin/sh")};
  fs::path repo_ = procs::resolve_path(dir_.path()) / "shop";
  std::optional<test_support::LiveDaemon> daemon_;
};

TEST_F(PortalsLive, AShellSessionGetsItsProjectsPorts) {
  const proto::SessionId shell = start_shell(repo_);
  daemon_->type(shell, "echo \"[$PORT $VORO_PORTS $API_PORT $VORO_PREVIEW_URL]\"");

  std::optional<std::string> saved = versioned::read_bytes_or_none(paths::portals_path());
  ASSERT_TRUE(saved);
  Result<portals::PortalTable> table = portals::parse_table(*saved);
  ASSERT_TRUE(table) << table.error().text();
  ASSERT_EQ(1u, table->portals.size());
  const portals::Portal& shop = table->portals.at(repo_);
  EXPECT_EQ("shop", shop.slug);
  EXPECT_FALSE(shop.worktree);
  const std::string base = std::to_string(shop.base);
  const std::string log = daemon_->launcher().log();
  const std::uint16_t proxy = proxy_port_in(log);
  // Ten proxy ports serve every daemon of the machine; with all held
  // elsewhere the session goes without an app address.
  if (proxy == 0) ASSERT_NE(log.find("proxy: no free port between 47780 and 47789"), std::string::npos) << log;
  const std::string address = proxy ? "http://shop.voro.localhost:" + std::to_string(proxy) : "";
  const std::string expected = "[" + base + " " + base + "-" + std::to_string(shop.base + 8) + " " +
                               std::to_string(shop.base + 1) + " " + address + "]";
  EXPECT_TRUE(daemon_->screen_shows(shell, expected)) << daemon_->capture(shell);
  EXPECT_NE(daemon_->launcher().log().find("portal shop at " + repo_.string() + " (ports " + base + "\u2013" +
                                           std::to_string(shop.base + 8) + ")"),
            std::string::npos)
      << daemon_->launcher().log();

  // A session in a subfolder is in the same project and shares its ports.
  const proto::SessionId inner = start_shell(repo_ / "src");
  daemon_->type(inner, "echo \"<$PORT>\"");
  EXPECT_TRUE(daemon_->screen_shows(inner, "<" + base + ">")) << daemon_->capture(inner);
  table = portals::parse_table(versioned::read_bytes_or_none(paths::portals_path()).value_or(""));
  ASSERT_TRUE(table);
  EXPECT_EQ(1u, table->portals.size());
}

}  // namespace

TEST_F(PortalsLive, TheAppAddressReachesTheProjectsServer) {
  const proto::SessionId shell = start_shell(repo_);
  // Ten proxy ports serve every daemon of the machine: with all of them held
  // by other tests' daemons there is nothing to check here.
  const std::string busy = "proxy: no free port between 47780 and 47789";
  ASSERT_TRUE(test_support::wait_until([&] {
    const std::string log = daemon_->launcher().log();
    return proxy_port_in(log) != 0 || log.find(busy) != std::string::npos;
  }))
      << daemon_->launcher().log();
  const std::uint16_t proxy = proxy_port_in(daemon_->launcher().log());
  if (proxy == 0) GTEST_SKIP() << "every proxy port is in use on this machine";
  const std::string host = "shop.voro.localhost:" + std::to_string(proxy);
  const std::optional<portals::Portal> shop = [&]() -> std::optional<portals::Portal> {
    Result<portals::PortalTable> table =
        portals::parse_table(versioned::read_bytes_or_none(paths::portals_path()).value_or(""));
    if (!table || !table->portals.count(repo_)) return std::nullopt;
    return table->portals.at(repo_);
  }();
  ASSERT_TRUE(shop);

  // Nothing runs yet. A script's fetch and a navigation from another site
  // get the stopped page and start nothing; unknown and deeper names are no
  // app; a head that does not read is refused.
  for (const std::string headers : {"Sec-Fetch-Mode: cors\r\n", "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Site: cross-site\r\n"}) {
    const std::string stopped = http_get(proxy, host, headers);
    EXPECT_TRUE(stopped.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << stopped;
    EXPECT_NE(stopped.find("shop is stopped"), std::string::npos) << stopped;
  }
  EXPECT_FALSE(fs::exists(paths::services_path()));
  for (const std::string other : {"a.b.voro.localhost", "nope.voro.localhost", "localhost"}) {
    const std::string answer = http_get(proxy, other + ":" + std::to_string(proxy));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 404 Not Found\r\n")) << other << answer;
  }
  EXPECT_TRUE(round_trip(proxy, "GET /\r\n\r\n").starts_with("HTTP/1.1 400 Bad Request\r\n"));
  // A head over 16 KiB is closed unanswered.
  EXPECT_EQ("", round_trip(proxy, "GET / HTTP/1.1\r\nX: " + std::string(16400, 'a') + "\r\n\r\n"));

  // A page load the user made starts the project's dev command and gets the
  // app once it listens.
  const std::string listing = http_get(proxy, host, "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Site: none\r\n");
  EXPECT_TRUE(listing.starts_with("HTTP/1.0 200 OK\r\n")) << listing << daemon_->launcher().log();
  EXPECT_NE(listing.find("Directory listing for /"), std::string::npos) << listing;
  // The proxy reaches the app as soon as its port answers; the service is
  // marked running on the services' own tick, a moment later.
  std::string saved;
  EXPECT_TRUE(test_support::wait_until([&] {
    saved = versioned::read_bytes_or_none(paths::services_path()).value_or("");
    return saved.find("\"state\": \"Running\"") != std::string::npos;
  })) << saved;
  EXPECT_NE(saved.find("\"port\": " + std::to_string(shop->base)), std::string::npos) << saved;
  (void)shell;
}

TEST_F(PortalsLive, AWorktreeSessionGetsItsOwnPortalUntilItsWorktreeGoes) {
  voro_run::Ran ran = voro_run::run({"new", "-a", "shell", "-w", "-n", "Fix Cart", "-C", repo_.string()});
  ASSERT_EQ(0, ran.code) << ran.out << ran.err;
  std::optional<proto::SessionInfo> info;
  for (const proto::SessionInfo& one : daemon_->list()) {
    if (one.worktree) info = one;
  }
  ASSERT_TRUE(info);
  const fs::path folder = procs::resolve_path(info->worktree->path);
  daemon_->type(info->id, "echo \"<$COMPOSE_PROJECT_NAME>\"");
  EXPECT_TRUE(daemon_->screen_shows(info->id, "<voro-fix-cart>")) << daemon_->capture(info->id);
  auto saved = [] {
    return portals::parse_table(versioned::read_bytes_or_none(paths::portals_path()).value_or(""))
        .value_or(portals::PortalTable{});
  };
  ASSERT_EQ(1u, saved().portals.count(folder));
  EXPECT_TRUE(saved().portals.at(folder).worktree);
  EXPECT_EQ(repo_, saved().portals.at(folder).project);

  voro_run::Ran removed = voro_run::run({"rm", info->id.text(), "--worktree"});
  ASSERT_EQ(0, removed.code) << removed.err;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(0u, saved().portals.count(folder));
}

TEST_F(PortalsLive, TheProxyAnswersBusyPast512Connections) {
  start_shell(repo_);
  const std::uint16_t proxy = proxy_port_in(daemon_->launcher().log());
  if (proxy == 0) GTEST_SKIP() << "every proxy port is in use on this machine";
  // 512 connections that send nothing hold their threads in the head's wait.
  std::vector<int> open;
  for (unsigned i = 0; i < 512; ++i) {
    const int fd = connect_to(proxy);
    ASSERT_GE(fd, 0) << i;
    open.push_back(fd);
  }
  const std::string busy = http_get(proxy, "shop.voro.localhost");
  for (int fd : open) ::close(fd);
  EXPECT_TRUE(busy.starts_with("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"))
      << busy;
  EXPECT_TRUE(busy.ends_with("\r\n\r\nVoro has too many connections open. Try again.")) << busy;
  // Once they are gone the proxy serves again.
  EXPECT_TRUE(test_support::wait_until([&] {
    // A fetch, which may not start the app.
    return http_get(proxy, "shop.voro.localhost", "Sec-Fetch-Mode: cors\r\n").find("shop is stopped") !=
           std::string::npos;
  }));
}
