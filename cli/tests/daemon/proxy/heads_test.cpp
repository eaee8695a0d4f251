// The proxy's reading of requests: Host names, heads fed through a real
// socket pair, request targets and body framing.
#include "cli/daemon/proxy/heads.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/proxy/pages.h"
#include "core/proto/text.h"

namespace {

TEST(ProxyHeadsTest, SlugFromHost) {
  // Case, surrounding spaces, a numeric port and a final dot do not matter, so
  // "Shop.voro.localhost:47780" gives "shop". Exactly one label must stand before the suffix; an
  // underscore in it, an empty port or a port with letters gives no slug.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Shop.voro.localhost:47780", "shop"},
      {" shop.voro.localhost. ", "shop"},
      {"my-app2.voro.localhost", "my-app2"},
      {"a.b.voro.localhost", std::nullopt},
      {"voro.localhost", std::nullopt},
      {".voro.localhost", std::nullopt},
      {"shop.voro.localhost:x1", std::nullopt},
      {"shop.voro.localhost:", std::nullopt},
      {"shop.other.localhost", std::nullopt},
      {"sh_op.voro.localhost", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [host, slug] : cases) EXPECT_EQ(slug, proxy::slug_from_host(host)) << host;
}

// The head `sent` read back through a socket, the sender closed after it.
Result<std::optional<std::string>> head_of(const std::string& sent, std::string* rest = nullptr) {
  int fds[2];
  EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  // Nothing reads while this sends, so the whole text has to fit into the socket's buffer, as the
  // heads of about 16 KB below do.
  EXPECT_TRUE(proxy::send_all(fds[0], sent));
  ::close(fds[0]);
  proxy::Reader reader(fds[1]);
  Result<std::optional<std::string>> head = proxy::read_head(reader);
  // Bytes read past the head stay in the reader and belong to the body. They are copied because
  // the reader ends with this function.
  if (rest) *rest = std::string(reader.buffered());
  ::close(fds[1]);
  return head;
}

TEST(ProxyHeadsTest, HeadsAreReadWhole) {
  std::string rest;
  // Blank lines before the request line are skipped, whether they end in CRLF or a bare LF, and do
  // not become part of the head.
  Result<std::optional<std::string>> head = head_of("\r\n\nGET / HTTP/1.1\r\nHost: a\r\n\r\nbody", &rest);
  ASSERT_TRUE(head && *head);
  EXPECT_EQ("GET / HTTP/1.1\r\nHost: a\r\n\r\n", **head);
  EXPECT_EQ("body", rest);

  // A sender that closes before any byte is no error: the result succeeds and holds nothing.
  // Closing inside a head is one.
  Result<std::optional<std::string>> nothing = head_of("");
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  EXPECT_FALSE(head_of("GET / HTTP/1.1\r\nHost: a\r\n"));  // ends inside the head

  // 16384 bytes of head are held; one more is refused.
  const std::string start = "GET / HTTP/1.1\r\nX: ";
  const std::string fits = start + std::string(16384 - start.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(16384u, fits.size());
  EXPECT_TRUE(head_of(fits));
  const std::string over = start + std::string(16385 - start.size() - 4, 'a') + "\r\n\r\n";
  EXPECT_FALSE(head_of(over));
}

TEST(ProxyHeadsTest, HeadsParse) {
  // Values lose the spaces around them, a line without a colon is dropped, a bare LF ends a line
  // too, and only the first colon splits, so "1:2" stays whole.
  std::optional<proxy::Request> r = proxy::parse_head("GET /a?b#c HTTP/1.1\r\nHost:  x \r\nno colon\nX-Y: 1:2\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ("GET /a?b#c HTTP/1.1", r->line);
  EXPECT_EQ((proxy::Headers{{"Host", "x"}, {"X-Y", "1:2"}}), r->headers);
  EXPECT_EQ("/a?b#c", proxy::request_target(r->line));
  EXPECT_EQ("/a", proxy::request_path(r->line));
  // A request line without a target reads as the root.
  EXPECT_EQ("/", proxy::request_target("GET"));
  EXPECT_EQ("x", proxy::header(r->headers, "HOST"));
  // A request line needs exactly three words, so two or four are refused; so is the byte 0xff,
  // which valid UTF-8 never contains.
  for (const char* bad : {"GET /\r\n\r\n", "GET / HTTP/1.1 extra\r\n\r\n", "GET /\xff HTTP/1.1\r\n\r\n"}) {
    EXPECT_FALSE(proxy::parse_head(bad)) << bad;
  }
}

TEST(ProxyHeadsTest, BodyFraming) {
  // Sizes are hexadecimal, an extension after the semicolon is ignored and a plus sign is
  // accepted. The last case is 2 to the power of 64, one more than 64 bits hold, and must not wrap
  // to 0, which would read as the final chunk.
  const std::pair<const char*, std::optional<std::uint64_t>> sizes[] = {
      {"5;ext=1\r\n", 5}, {"+5\r\n", 5}, {"1aF\r\n", 0x1af}, {"0\r\n", 0},
      {"-5\r\n", std::nullopt}, {"zz\r\n", std::nullopt}, {"+\r\n", std::nullopt}, {";x\r\n", std::nullopt},
      {"10000000000000000\r\n", std::nullopt},
  };
  for (const auto& [line, size] : sizes) EXPECT_EQ(size, proxy::chunk_size(line)) << line;
  // Unlike a chunk size, a length that does not read, or overflows 64 bits, counts as 0 and not as
  // a failure.
  const std::pair<const char*, std::uint64_t> lengths[] = {
      {"12", 12}, {"+3", 3}, {"", 0}, {"+", 0}, {"1x", 0}, {"-1", 0}, {"99999999999999999999", 0}};
  for (const auto& [value, n] : lengths) EXPECT_EQ(n, proxy::content_length(value)) << value;

  // An upgrade needs both the Upgrade header and the word upgrade among Connection's
  // comma-separated values.
  EXPECT_TRUE(proxy::is_upgrade({{"Upgrade", "websocket"}, {"Connection", "keep-alive, Upgrade"}}));
  EXPECT_FALSE(proxy::is_upgrade({{"Upgrade", "websocket"}, {"Connection", "keep-alive"}}));
  EXPECT_FALSE(proxy::is_upgrade({{"Connection", "upgrade"}}));
  // Setting a header removes every earlier one of that name in any case and appends the new one
  // last, so values the client sent do not survive beside it.
  proxy::Headers h{{"x-forwarded-for", "6.6.6.6"}, {"A", "1"}, {"X-Forwarded-For", "7.7.7.7"}};
  proxy::set_header(h, "X-Forwarded-For", "127.0.0.1");
  EXPECT_EQ((proxy::Headers{{"A", "1"}, {"X-Forwarded-For", "127.0.0.1"}}), h);
}

TEST(ProxyPagesTest, PagesEscapeAndCountBytes) {
  EXPECT_EQ("&amp;&lt;b&gt;&quot;'", proto::escape_html("&<b>\"'"));
  const std::string stopped = proxy::stopped_page("<shop>");
  EXPECT_NE(stopped.find("<title>&lt;shop&gt; is stopped</title>"), std::string::npos) << stopped;
  EXPECT_EQ(stopped.find("http-equiv"), std::string::npos);
  EXPECT_NE(proxy::page("t", "", true).find("<meta http-equiv=\"refresh\" content=\"2\">"), std::string::npos);

  int fds[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  // The ellipsis takes three bytes in UTF-8, so the body is 13 + 3 = 16 bytes long although it has
  // 14 characters. Content-Length must give the bytes.
  ASSERT_TRUE(proxy::respond(fds[0], 503, proxy::kHtml, "Starting shop\u2026"));
  char buf[512];
  const ssize_t n = ::read(fds[1], buf, sizeof buf);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 16\r\n"
      "Cache-Control: no-store\r\nConnection: close\r\n\r\nStarting shop\u2026",
      std::string(buf, static_cast<std::size_t>(n)));
}

TEST(ProxyPagesTest, TheServersOwnPages) {
  // A server's line shows as text; the form starts it again.
  const std::string crashed = proxy::crash_page("shop", {"$ npm run dev", "<script>x</script>"});
  EXPECT_NE(crashed.find("<pre>$ npm run dev\n&lt;script&gt;x&lt;/script&gt;</pre><form method=\"post\" "
                         "action=\"/__voro/start\"><button>Start again</button></form></main>"),
            std::string::npos)
      << crashed;
  // All lines share one block, so no second one may follow the first.
  EXPECT_EQ(crashed.find("<pre>", crashed.find("</pre>")), std::string::npos);
  EXPECT_EQ(proxy::crash_page("shop", {}).find("<pre>"), std::string::npos);
  const std::string starting = proxy::starting_page("shop", std::string("compiling"));
  EXPECT_NE(starting.find("<title>Starting shop\u2026</title>"), std::string::npos);
  EXPECT_NE(starting.find("reloads by itself.</p><pre>compiling</pre>"), std::string::npos) << starting;
  EXPECT_NE(starting.find("http-equiv=\"refresh\""), std::string::npos);
  // The starting page reloads itself, but the crash page must stay until the form is sent.
  EXPECT_EQ(crashed.find("http-equiv"), std::string::npos);

  int fds[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  // A 303 makes the browser fetch the home page with GET after the form's POST, so reloading does
  // not post again.
  ASSERT_TRUE(proxy::see_other_home(fds[0]));
  char buf[256];
  const ssize_t n = ::read(fds[1], buf, sizeof buf);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ("HTTP/1.1 303 See Other\r\nLocation: /\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
            std::string(buf, static_cast<std::size_t>(n)));
}

}  // namespace
