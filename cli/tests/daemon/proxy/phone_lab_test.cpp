// Phone links in a network namespace of the test's own, whose only
// addresses are loopback and one end of a veth pair's: the address handed out,
// the token traded for a cookie, the app reached with local Host and no
// portal cookie, a wrong token refused, idle links closed and saved links
// opened again; and no link where the computer has no local network.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/portals/portals.h"
#include "cli/daemon/proxy/phone.h"
#include "cli/daemon/proxy/proxy.h"
#include "cli/daemon/runtime/state.h"
#include "core/i18n.h"
#include "core/runner.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

bool ip(std::vector<std::string> args) {
  Result<runner::Finished> ran = runner::run(runner::Command{"ip", std::move(args)});
  return ran && ran->code == 0;
}

// Runs `body` on a thread of its own in a fresh network namespace (the
// threads it starts stay in it); the reason when that cannot be made.
std::optional<std::string> in_namespace(const std::vector<std::vector<std::string>>& setup,
                                        const std::function<void()>& body) {
  std::optional<std::string> why;
  std::thread t([&] {
    // unshare moves only the calling thread, which is why this runs on its own thread: the test's
    // thread stays in the old namespace, while commands and threads started from here inherit the
    // new one.
    if (::unshare(CLONE_NEWNET) != 0) {
      why = std::string("no network namespace here: ") + std::strerror(errno);
      return;
    }
    // The loopback interface of a new namespace starts down, and the backend below listens on it.
    if (!ip({"link", "set", "lo", "up"})) {
      why = "the ip command cannot set up the namespace";
      return;
    }
    for (const std::vector<std::string>& step : setup) {
      if (!ip(step)) {
        why = "ip " + step[0] + " failed in the namespace (no veth links here?)";
        return;
      }
    }
    body();
  });
  // The thread writes the reason and uses the caller's arguments by reference, so it has to end
  // before the function returns.
  t.join();
  return why;
}

// The order counts: the pair must exist before it gets an address, and d0 must be up before a
// route can use it. Both ends are brought up because a veth end has no carrier while its peer is
// down.
const std::vector<std::vector<std::string>> lan_setup(const std::string& address) {
  return {{"link", "add", "d0", "type", "veth", "peer", "name", "d1"},
          {"addr", "add", address + "/24", "dev", "d0"},
          {"link", "set", "d1", "up"},
          {"link", "set", "d0", "up"},
          {"route", "add", "default", "dev", "d0"}};
}

// Returns a connected socket that the caller closes, or -1 when the connection fails.
int connect_to(const std::string& address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // A server that accepts but never answers ends the caller's read after 30 seconds instead of
  // hanging the test.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// The whole answer to one request; empty when nothing listens.
std::string ask(const std::string& address, std::uint16_t port, const std::string& target, const std::string& extra = "") {
  const int fd = connect_to(address, port);
  if (fd < 0) return "";
  // Extra headers go in as they are, so each must bring its own CRLF. "Connection: close" lets the
  // loop below read until the other side closes.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + address + ":" + std::to_string(port) +
                              "\r\n" + extra + "Connection: close\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// The project's web server on its block's first port: answers each
// request with 200 and keeps the head it got.
class Backend {
 public:
  explicit Backend(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // When the port is taken, ok() tells the test; accept4 then fails at once and the thread ends,
    // so the destructor can still join it.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          head.append(buf, static_cast<std::size_t>(n));
        }
        {
          // The head is stored before the answer goes out, so a client that has its answer can
          // rely on finding the head in heads(). The lock is needed because the test reads from
          // another thread.
          std::lock_guard<std::mutex> lock(mu_);
          heads_.push_back(head);
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  // On Linux the shutdown makes a blocked accept4 fail, which is the loop's only way out; without
  // it the join would wait forever.
  ~Backend() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  bool ok() const { return ok_; }
  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> lock(mu_);
    return heads_;
  }

 private:
  int fd_;
  bool ok_ = false;
  std::mutex mu_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

class PhoneLab : public ::testing::Test {
 protected:
  // The temporary home is a member and so already exists here, which means the portals are
  // reloaded with it in place.
  void SetUp() override {
    portals::reload();
    fs::create_directories(folder_);
    proxy::init(state_);
  }
  // Runs before the members are destroyed, so the links end while the home and the state still
  // exist.
  void TearDown() override {
    proxy::end_phone_links();
    portals::reload();
  }
  test_support::TempHome home_;
  // Built from home_, so it has to be declared after it.
  fs::path folder_ = home_.path() / "shop";
  std::shared_ptr<vorod::DaemonState> state_ = std::make_shared<vorod::DaemonState>();
};

TEST_F(PhoneLab, ATokenForACookieThenTheAppWithLocalHeaders) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  // A failed ASSERT inside the lambda leaves only the lambda. The thread is still joined and no
  // reason comes back, so the test fails and is not skipped.
  std::optional<std::string> why = in_namespace(lan_setup("192.168.50.2"), [&] {
    ASSERT_TRUE(portals::open(folder_));
    const std::uint16_t base = portals::get(folder_)->base;
    Backend web(base);
    ASSERT_TRUE(web.ok());
    Result<std::optional<std::string>> opened = proxy::set_phone_access(folder_, true);
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_TRUE(*opened);
    const std::string url = **opened;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(url, m, std::regex("http://192\\.168\\.50\\.2:([0-9]+)/\\?voro=([0-9a-f]{32})"))) << url;
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(m[1]));
    const std::string token = m[2];
    // The app has the first port of the project's block and the phone link listens nine above it.
    EXPECT_EQ(base + 9, port);
    // Opening again gives the same address.
    EXPECT_EQ(url, proxy::set_phone_access(folder_, true)->value_or(""));
    // It listens on the local address only.
    EXPECT_EQ("", ask("127.0.0.1", port, "/"));

    // The token in the address is traded for a cookie, and the redirect to the root takes it out
    // of the address.
    const std::string first = ask("192.168.50.2", port, "/?voro=" + token);
    EXPECT_TRUE(first.starts_with("HTTP/1.1 302 Found\r\nLocation: /\r\n")) << first;
    EXPECT_NE(first.find("Set-Cookie: voro_portal=" + token + "; Path=/; HttpOnly; SameSite=Lax\r\n"),
              std::string::npos) << first;
    const std::string page = ask("192.168.50.2", port, "/", "Cookie: a=1; voro_portal=" + token + "\r\nOrigin: http://192.168.50.2:" +
                                                        std::to_string(port) + "\r\n");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
    // Only the second request reached the app; the proxy answered the one with the token itself.
    ASSERT_EQ(1u, web.heads().size());
    const std::string seen = web.heads()[0];
    // The phone's address and port are replaced by the app's own in both Host and Origin, so the
    // app sees a local request.
    EXPECT_NE(seen.find("Host: localhost:" + std::to_string(base) + "\r\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Origin: http://localhost:" + std::to_string(base) + "\r\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Cookie: a=1\r\n"), std::string::npos) << seen;
    EXPECT_EQ(std::string::npos, seen.find("voro_portal")) << seen;

    const std::string wrong = ask("192.168.50.2", port, "/?voro=" + std::string(32, '0'));
    EXPECT_TRUE(wrong.starts_with("HTTP/1.1 403")) << wrong;

    // Gone quiet for 30 minutes: closed, its token forgotten.
    EXPECT_TRUE(proxy::close_idle(std::chrono::steady_clock::now() + std::chrono::minutes(29)).empty());
    ASSERT_EQ(1u, proxy::close_idle(std::chrono::steady_clock::now() + std::chrono::minutes(31)).size());
    EXPECT_EQ("", ask("192.168.50.2", port, "/"));
    EXPECT_FALSE(portals::get(folder_)->share_token);

    // A link open when the daemon ends opens again, with its address, at the next start.
    const std::string again = proxy::set_phone_access(folder_, true)->value_or("");
    EXPECT_NE(url, again);
    // Ending the links closes the socket but keeps the token saved, which is what lets the next
    // call bring back the same address. Turning access off, as at the end of this test, forgets
    // it.
    proxy::end_phone_links();
    EXPECT_EQ("", ask("192.168.50.2", port, "/"));
    proxy::reopen_phone_links();
    EXPECT_EQ(again, proxy::phone_url(folder_).value_or(""));
    // Cuts the request target out of the full address, from "/?" to the end.
    EXPECT_TRUE(ask("192.168.50.2", port, again.substr(again.find("/?"))).starts_with("HTTP/1.1 302"));
    EXPECT_FALSE(proxy::set_phone_access(folder_, false)->has_value());
    EXPECT_FALSE(portals::get(folder_)->share_token);
  });
  if (why) GTEST_SKIP() << *why;
}

TEST_F(PhoneLab, NoLinkWithoutALocalNetwork) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  const std::string refused = i18n::machine_words("This Mac is not on a local network");
  // The first setup has an interface and a default route, but its address comes from a range
  // reserved for documentation, not a private one. The second leaves nothing but loopback. Both
  // must be refused with the same words.
  for (const auto& setup : {lan_setup("203.0.113.5"), std::vector<std::vector<std::string>>{}}) {
    std::optional<std::string> why = in_namespace(setup, [&] {
      ASSERT_TRUE(portals::open(folder_));
      Result<std::optional<std::string>> opened = proxy::set_phone_access(folder_, true);
      // The refusal is an error with a text for the user, unlike turning access off, which
      // succeeds with no address.
      ASSERT_FALSE(opened);
      EXPECT_EQ(refused, opened.error().text());
    });
    if (why) GTEST_SKIP() << *why;
  }
}

}  // namespace
