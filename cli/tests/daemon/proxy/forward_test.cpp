// The proxy's forwarder between a client and a backend, both real socket
// pairs: chunked and sized bodies on one keep-alive connection, the
// forwarding headers, upgrades both ways, and bodies that do not read.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli/daemon/proxy/pages.h"
#include "cli/daemon/proxy/proxy.h"

namespace {

std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

struct Forwarded {
  bool ok = false;
  std::string backend_got;  // what the backend read
  std::string client_got;   // what the client read back
};

// Sends `client_sends` (then ends its side), lets the proxy forward it,
// answers `backend_answers` once the proxy ended the backend's side.
Forwarded run_forward(const std::string& client_sends, const std::string& backend_answers) {
  int c[2], b[2];
  EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, c));
  EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, b));
  EXPECT_TRUE(proxy::send_all(c[0], client_sends));
  ::shutdown(c[0], SHUT_WR);
  Forwarded out;
  proxy::Reader reader(c[1]);
  Result<std::optional<std::string>> head = proxy::read_head(reader);
  EXPECT_TRUE(head && *head);
  std::optional<proxy::Request> request = proxy::parse_head(head && *head ? **head : "");
  EXPECT_TRUE(request);
  std::thread forwarder([&] {
    out.ok = static_cast<bool>(proxy::forward(reader, c[1], b[1], *request, {"127.0.0.1"}));
  });
  out.backend_got = read_to_end(b[0]);
  EXPECT_TRUE(proxy::send_all(b[0], backend_answers));
  ::close(b[0]);
  forwarder.join();
  out.client_got = read_to_end(c[0]);
  for (int fd : {c[0], c[1], b[1]}) ::close(fd);
  return out;
}

TEST(ProxyForwardTest, KeepAliveRequestsCarryTheForwardingHeadersAndTheirBodies) {
  const Forwarded f = run_forward(
      "POST /up HTTP/1.1\r\nHost: shop.voro.localhost:1\r\nX-Forwarded-For: 6.6.6.6\r\n"
      "Transfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\nX-T: 1\r\n\r\n"
      "GET /two HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabcEXTRA",
      "HTTP/1.1 200 OK\r\n\r\n");
  EXPECT_FALSE(f.ok);  // the client ended inside what reads as a third head
  EXPECT_EQ(
      "POST /up HTTP/1.1\r\nHost: shop.voro.localhost:1\r\nTransfer-Encoding: chunked\r\n"
      "X-Forwarded-For: 127.0.0.1\r\nX-Forwarded-Host: shop.voro.localhost:1\r\nX-Forwarded-Proto: http\r\n\r\n"
      "5;ext=1\r\nhello\r\n0\r\nX-T: 1\r\n\r\n"
      "GET /two HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nX-Forwarded-For: 127.0.0.1\r\nX-Forwarded-Host: h\r\n"
      "X-Forwarded-Proto: http\r\n\r\nabc",
      f.backend_got);
  EXPECT_EQ("HTTP/1.1 200 OK\r\n\r\n", f.client_got);
}

// Bodies and answers beyond the reader's buffer skip it; they must still
// arrive whole, in order, and stop exactly where their framing says.
TEST(ProxyForwardTest, LargeBodiesAndAnswersArriveWholeAndInOrder) {
  std::string chunk(60000, 'c'), sized(30000, 's'), answer(60000, 'a');
  for (std::size_t i = 0; i < chunk.size(); i += 997) chunk[i] = static_cast<char>('0' + i % 10);
  for (std::size_t i = 0; i < answer.size(); i += 991) answer[i] = static_cast<char>('0' + i % 10);
  const std::string second = "GET /two HTTP/1.1\r\nHost: h\r\nContent-Length: 30000\r\n\r\n";
  const Forwarded f = run_forward("POST /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nea60\r\n" + chunk +
                                      "\r\n0\r\n\r\n" + second + sized,
                                  "HTTP/1.1 200 OK\r\n\r\n" + answer);
  EXPECT_TRUE(f.ok);
  const std::string forwarded = "X-Forwarded-Proto: http\r\n\r\n";
  const std::size_t first_body = f.backend_got.find(forwarded);
  ASSERT_NE(first_body, std::string::npos);
  EXPECT_TRUE(f.backend_got.substr(first_body + forwarded.size()).starts_with("ea60\r\n" + chunk + "\r\n0\r\n\r\nGET /two "));
  EXPECT_TRUE(f.backend_got.ends_with(forwarded + sized)) << f.backend_got.size();
  EXPECT_EQ("HTTP/1.1 200 OK\r\n\r\n" + answer, f.client_got);
}

TEST(ProxyForwardTest, AnUpgradeCopiesBothWays) {
  const Forwarded f = run_forward(
      "GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n\r\nping",
      "HTTP/1.1 101 Switching Protocols\r\n\r\npong");
  EXPECT_TRUE(f.ok);
  EXPECT_TRUE(f.backend_got.ends_with("X-Forwarded-Proto: http\r\n\r\nping")) << f.backend_got;
  EXPECT_EQ("HTTP/1.1 101 Switching Protocols\r\n\r\npong", f.client_got);
}

TEST(ProxyForwardTest, BodiesThatDoNotReadEndTheConnection) {
  const std::pair<const char*, const char*> cases[] = {
      {"Transfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n", "-5\r\n"},
      {"Transfer-Encoding: chunked\r\n\r\nzz\r\n", "zz\r\n"},
      {"Transfer-Encoding: chunked\r\n\r\n5\r\nhel", "5\r\nhel"},
      {"Content-Length: 10\r\n\r\nabc", "abc"},
  };
  for (const auto& [rest, body] : cases) {
    const Forwarded f = run_forward(std::string("POST / HTTP/1.1\r\nHost: h\r\n") + rest, "");
    EXPECT_FALSE(f.ok) << rest;
    EXPECT_TRUE(f.backend_got.ends_with(std::string("X-Forwarded-Proto: http\r\n\r\n") + body)) << f.backend_got;
  }
}

}  // namespace
