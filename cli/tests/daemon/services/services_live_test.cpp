// Dev servers through the real `voro` and its daemon: started when the app
// address is opened, shown crashed with their last lines, started again by
// the crash page's form, taken back by the next daemon, and ended by
// `voro stop`; a Node server's bodies, headers and upgrades through the
// proxy, and one that cannot take its port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "cli/daemon/proxy/heads.h"
#include "cli/daemon/proxy/pages.h"
#include "cli/tests/mcp/mcp_pipe.h"
#include "cli/daemon/services/registry.h"
#include "core/proto/client_msg.h"
#include "cli/tests/voro_run.h"
#include "core/browser_binary.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/versioned.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/own_loopback.h"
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

// A keep-alive client of the proxy: one request and its whole answer (sized
// by Content-Length) at a time.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), reader_(fd_) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool send(const std::string& bytes) { return connected_ && proxy::send_all(fd_, bytes); }
  // The answer's status line and body; empty when it did not come whole.
  std::pair<std::string, std::string> answer() {
    Result<std::optional<std::string>> head = proxy::read_head(reader_);
    if (!head || !*head) return {};
    std::optional<proxy::Request> parsed = proxy::parse_head(**head);
    if (!parsed) return {};
    std::uint64_t left = proxy::content_length(proxy::header(parsed->headers, "content-length").value_or("0"));
    std::string body;
    char buf[65536];
    while (left > 0) {
      Result<std::size_t> got = reader_.read(buf, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buf)));
      if (!got || *got == 0) return {};
      body.append(buf, *got);
      left -= *got;
    }
    return {parsed->line, body};
  }
  // At least `n` bytes past what answers were read, or what came before the end.
  std::string bytes(std::size_t n) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
      Result<std::size_t> got = reader_.read(buf, sizeof buf);
      if (!got || *got == 0) break;
      out.append(buf, *got);
    }
    return out;
  }
  void end_sending() { ::shutdown(fd_, SHUT_WR); }

 private:
  int fd_;
  proxy::Reader reader_;
  bool connected_ = false;
};

std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

const std::string kNodeFixture = std::string(VORO_SOURCE_DIR) + "/cli/tests/daemon/services/node_fixture.js";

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

  // The app proxy's ten ports serve every daemon of the machine: in a
  // network of its own the test's daemon finds them free.
  test_support::OwnLoopback network_;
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
  // The proxy answers once the port does; the record reaches the file after
  // the scan that sees it listening.
  ASSERT_TRUE(test_support::wait_until([] {
    const std::vector<services::Saved> now = saved();
    return now.size() == 1 && now[0].state == proto::ServiceState::Running;
  })) << daemon_->launcher().log();
  const services::Saved before = saved()[0];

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

// A Node server behind the proxy on one keep-alive connection: a chunk with
// an extension arrives as its bytes, a client's X-Forwarded-For is replaced,
// bodies and answers larger than the proxy's buffers arrive whole and in
// order, and an upgraded connection echoes both ways.
TEST_F(ServicesLive, ANodeServersBodiesHeadersAndUpgradesPassTheProxy) {
  dev("exec node " + kNodeFixture);
  const std::uint16_t proxy = open_portal();
  if (proxy == 0) GTEST_SKIP() << "every proxy port is in use on this machine";
  const std::string host = "Host: shop.voro.localhost:" + std::to_string(proxy) + "\r\n";

  Client c(proxy);
  ASSERT_TRUE(c.send("POST /echo HTTP/1.1\r\n" + host +
                     "X-Forwarded-For: 6.6.6.6\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\n\r\n"));
  auto [line, body] = c.answer();
  ASSERT_EQ("HTTP/1.1 200 OK", line) << body << daemon_->launcher().log();
  nlohmann::json echoed = nlohmann::json::parse(body, nullptr, false);
  EXPECT_EQ("hello", echoed.value("body", "")) << body;
  EXPECT_EQ("127.0.0.1", echoed.value("forwardedFor", "")) << body;
  EXPECT_EQ("shop.voro.localhost:" + std::to_string(proxy), echoed.value("forwardedHost", "")) << body;
  EXPECT_EQ("http", echoed.value("forwardedProto", "")) << body;

  // The same connection: a body and an answer of several megabytes.
  const std::size_t up = (std::size_t{3} << 20) + 7;
  ASSERT_TRUE(c.send("POST /pattern HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(up) + "\r\n\r\n" +
                     pattern(up)));
  EXPECT_EQ("ok " + std::to_string(up), c.answer().second);
  const std::size_t down = (std::size_t{5} << 20) + 3;
  ASSERT_TRUE(c.send("GET /big?n=" + std::to_string(down) + " HTTP/1.1\r\n" + host + "\r\n"));
  const auto [big_line, big] = c.answer();
  EXPECT_EQ("HTTP/1.1 200 OK", big_line);
  EXPECT_TRUE(big == pattern(down)) << big.size();
  ASSERT_TRUE(c.send("POST /echo HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\nabc"));
  EXPECT_EQ("abc", nlohmann::json::parse(c.answer().second, nullptr, false).value("body", ""));

  // An upgrade: what came with its head and what follows it, both ways.
  Client ws(proxy);
  ASSERT_TRUE(ws.send("GET /ws HTTP/1.1\r\n" + host + "Upgrade: test\r\nConnection: Upgrade\r\n\r\nping"));
  std::string switched;
  while (switched.find("\r\n\r\n") == std::string::npos) {
    const std::string more = ws.bytes(1);
    if (more.empty()) break;
    switched += more;
  }
  ASSERT_TRUE(switched.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << switched;
  ASSERT_NE(switched.find("\r\n\r\n"), std::string::npos) << switched;
  std::string echoes = switched.substr(switched.find("\r\n\r\n") + 4);
  if (echoes.size() < 9) echoes += ws.bytes(9 - echoes.size());
  EXPECT_EQ("echo:ping", echoes);
  ASSERT_TRUE(ws.send("pong"));
  EXPECT_EQ("echo:pong", ws.bytes(9));
  ws.end_sending();
  EXPECT_EQ("", ws.bytes(1));
}

// A Node server whose port is taken ends Crashed with Node's own lines, and
// an agent that opens its app is told the server exited, with those lines.
TEST_F(ServicesLive, ANodeServerOnATakenPortCrashesAndTheAgentIsToldWhy) {
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(0, ::bind(held, reinterpret_cast<sockaddr*>(&a), len));
  ASSERT_EQ(0, ::listen(held, 4));
  ASSERT_EQ(0, ::getsockname(held, reinterpret_cast<sockaddr*>(&a), &len));
  const std::string taken = std::to_string(ntohs(a.sin_port));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{held};
  dev("exec node " + kNodeFixture + " " + taken + " 127.0.0.1");
  const std::uint16_t proxy = open_portal();
  if (proxy == 0) GTEST_SKIP() << "every proxy port is in use on this machine";

  const std::string crashed = get(proxy);
  EXPECT_TRUE(crashed.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << crashed;
  EXPECT_NE(crashed.find("EADDRINUSE"), std::string::npos) << crashed;
  ASSERT_EQ(1u, saved().size());
  EXPECT_EQ(proto::ServiceState::Crashed, saved()[0].state);
  EXPECT_EQ(1, saved()[0].exit_code.value_or(0));

  std::vector<proto::SessionInfo> sessions = daemon_->list();
  ASSERT_FALSE(sessions.empty());
  test_support::ScopedEnv marker("VORO_SESSION_ID", sessions[0].id.text());
  mcp_test::McpPipe mcp;
  const mcp_test::Json hello = mcp.request(
      "initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", mcp_test::Json::object()},
                     {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
  ASSERT_TRUE(hello.contains("result")) << hello.dump();
  mcp.post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  mcp.post({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
            {"params", {{"name", "voro_browser_open"}, {"arguments", mcp_test::Json::object()}}}});
  const mcp_test::Json opened = mcp.message(test_support::kPatience);
  ASSERT_TRUE(opened.contains("result")) << opened.dump();
  EXPECT_TRUE(opened["result"].value("isError", false)) << opened.dump();
  const std::string text = opened["result"]["content"][0].value("text", "");
  EXPECT_TRUE(text.starts_with("The dev server exited on startup:\n")) << text;
  EXPECT_NE(text.find("EADDRINUSE"), std::string::npos) << text;
  // Its last 8 lines.
  EXPECT_EQ(8, std::count(text.begin(), text.end(), '\n')) << text;
}

// An agent's voro_browser_open with no address starts the project's dev
// server from its .voro/dev and opens the app through its address.
TEST_F(ServicesLive, AnAgentsBrowserOpenWithNoAddressStartsTheAppAndShowsIt) {
  const std::optional<fs::path> chrome = browser::find_browser_binary();
  if (!chrome) GTEST_SKIP() << "no Chromium on this machine (scripts/setup installs it)";
  daemon_.reset();
  daemon_.emplace(VORO_BINARY, test_support::kPatience, std::chrono::seconds(20),
                  std::vector<std::pair<std::string, std::string>>{{"VORO_CHROME", chrome->string()}});
  const std::uint16_t proxy = open_portal();
  if (proxy == 0) GTEST_SKIP() << "every proxy port is in use on this machine";
  std::vector<proto::SessionInfo> sessions = daemon_->list();
  ASSERT_FALSE(sessions.empty());
  test_support::ScopedEnv marker("VORO_SESSION_ID", sessions[0].id.text());
  mcp_test::McpPipe mcp;
  mcp.request("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", mcp_test::Json::object()},
                             {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
  mcp.post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  mcp.post({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
            {"params", {{"name", "voro_browser_open"}, {"arguments", mcp_test::Json::object()}}}});
  const mcp_test::Json opened = mcp.message(std::chrono::seconds(90));
  ASSERT_TRUE(opened.contains("result")) << opened.dump() << daemon_->launcher().log();
  EXPECT_FALSE(opened["result"].value("isError", false)) << opened.dump();
  const std::string text = opened["result"]["content"][0].value("text", "");
  EXPECT_TRUE(text.starts_with("opened shop.voro.localhost:" + std::to_string(proxy)) ||
              text.starts_with("opened http://shop.voro.localhost:" + std::to_string(proxy)))
      << text;
  EXPECT_NE(text.find("Directory listing for /"), std::string::npos) << text;
  ASSERT_EQ(1u, saved().size());
  EXPECT_EQ(proto::ServiceState::Running, saved()[0].state);
}

}  // namespace
