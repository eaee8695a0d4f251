// The browser's way back to a sign-in: what each return means, the pages it
// gets, and how the wait ends.
#include <future>

#include <gtest/gtest.h>

#include "cli/daemon/oauth/loopback.h"
#include "core/http/fetch.h"
#include "core/unique_fd.h"

namespace {

using oauth::Callback;
using Kind = oauth::Callback::Kind;

// Each row is a raw request head read against the path "/callback" and the state "s1". The rows
// fix an order of judgement: a foreign path is OtherPath whatever its query holds, and a foreign
// state is WrongState even when the return carries an error, so a stranger's refusal cannot end a
// sign-in.
TEST(OauthLoopback, ClassifiesEachReturn) {
  struct Case {
    const char* head;
    Kind kind;
    const char* value;
  };
  // Values are compared after percent-decoding: "s%31" is "s1" because 0x31 is the digit 1, and
  // "a%2Fb" gives "a/b". A code with a space, a plus, a cut escape or the byte 0xff is Unusable.
  // Repeating `state` or `code` is Unusable too, while a repeated unknown name or an empty "&&" is
  // passed over. An error_description is preferred to the bare error.
  const Case cases[] = {
      {"GET /callback?state=s1&code=abc-123 HTTP/1.1\r\nHost: x\r\n\r\n", Kind::Code, "abc-123"},
      {"GET /callback?code=a%2Fb&state=s%31 HTTP/1.0\r\n\r\n", Kind::Code, "a/b"},
      {"GET /callback?state=s1&error=access_denied HTTP/1.1\r\n\r\n", Kind::Refused, "access_denied"},
      {"GET /callback?state=s1&error=x&error_description=User%20said%20no HTTP/1.1\r\n\r\n", Kind::Refused,
       "User said no"},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", Kind::OtherPath, ""},
      {"GET /callback/x?state=s1&code=c HTTP/1.1\r\n\r\n", Kind::OtherPath, ""},
      {"GET /callback?state=s2&code=c HTTP/1.1\r\n\r\n", Kind::WrongState, ""},
      {"GET /callback?code=c HTTP/1.1\r\n\r\n", Kind::WrongState, ""},
      {"GET /callback?state=s1&code=a%20b HTTP/1.1\r\n\r\n", Kind::Unusable, ""},
      {"GET /callback?state=s1&code= HTTP/1.1\r\n\r\n", Kind::Unusable, ""},
      {"POST /callback?state=s1&code=c HTTP/1.1\r\n\r\n", Kind::Unusable, ""},
      {"GET /callback?state=s1&code=c SPDY/3\r\n\r\n", Kind::Unusable, ""},
      {"", Kind::Unusable, ""},
      {"GET /callback?state=s1&code=c HTTP/2\r\n\r\n", Kind::Unusable, ""},
      {"GET /callback?state=s1&state=s1&code=c HTTP/1.1\r\n\r\n", Kind::Unusable, ""},
      {"GET /callback?state=s1&code=c&code=d HTTP/1.1\r\n\r\n", Kind::Unusable, ""},
      {"GET /callback?state=s2&error=access_denied HTTP/1.1\r\n\r\n", Kind::WrongState, ""},
      {"GET /callback?state=s1&code=ab%2 HTTP/1.1\r\n\r\n", Kind::Unusable, ""},
      {"GET /callback?state=s1&code=a+b HTTP/1.1\r\n\r\n", Kind::Unusable, ""},
      {"GET /callback?state=s1&flag&code=c HTTP/1.1\r\n\r\n", Kind::Unusable, ""},
      {"GET /callback?state=s1&&code=c&other=x&other=y HTTP/1.1\r\n\r\n", Kind::Code, "c"},
      {"GET /callback?state=s%+1&code=c HTTP/1.1\r\n\r\n", Kind::WrongState, ""},
      {"GET /callback?state=s1&code=%ff HTTP/1.1\r\n\r\n", Kind::Unusable, ""},
  };
  for (const Case& c : cases) {
    // The rows share the same expectations, so the head is added to a failure to tell which row
    // broke.
    SCOPED_TRACE(c.head);
    const Callback got = oauth::read_callback(c.head, "/callback", "s1");
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.value, c.value);
  }
}

TEST(OauthLoopback, PagesEscapeTheirText) {
  const std::string ok = oauth::answer_page(true, "Signed in to <b>A & B</b>");
  // The prefix stops before the length's number, which is checked against the real body further
  // down.
  EXPECT_TRUE(ok.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ")) << ok;
  EXPECT_NE(ok.find("\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n<!doctype html><html lang=\"en\">"),
            std::string::npos);
  // The ampersand has to be escaped before the angle brackets or in one pass; otherwise "&lt;"
  // would turn into "&amp;lt;" and this text would not be found.
  EXPECT_NE(ok.find("color:#1f9d55\">Done</h1><p>Signed in to &lt;b&gt;A &amp; B&lt;/b&gt;</p>"), std::string::npos);
  // The body starts after the four bytes of the blank line, so the size less this offset is the
  // byte count that Content-Length must state.
  const std::size_t body = ok.find("\r\n\r\n") + 4;
  EXPECT_NE(ok.find("Content-Length: " + std::to_string(ok.size() - body) + "\r\n"), std::string::npos);
  const std::string bad = oauth::answer_page(false, "x");
  EXPECT_TRUE(bad.starts_with("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_NE(bad.find("color:#c0392b\">It did not work</h1>"), std::string::npos);
}

// A browser's one request to the sign-in's return.
fetch::Response browse(std::uint16_t port, const std::string& target) {
  fetch::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + target;
  Result<fetch::Response> answer = fetch::fetch(request);
  // A failed fetch becomes a response made of 0 and the error's text, so callers need no error
  // branch: their status or body expectations fail instead.
  return answer ? *answer : fetch::Response{0, {}, answer.error().text()};
}

// Runs the wait on a second thread while the test plays the browser. The port is known before a
// wait starts, and one listener serves every wait of a test.
class Wait : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<UniqueFd> opened = oauth::open_loopback();
    ASSERT_TRUE(opened) << opened.error().text();
    // The fixture owns the descriptor; waits only borrow it through get(), so it has to stay open
    // until their futures are done.
    listener = std::move(*opened);
    Result<std::uint16_t> bound = oauth::bound_port(listener.get());
    ASSERT_TRUE(bound);
    port = *bound;
  }
  // browse() blocks until it is answered, so the wait needs its own thread. A future from
  // std::async also joins that thread when destroyed, which keeps `this` valid for as long as the
  // wait uses it.
  std::future<Status> wait(oauth::Exchange exchange, std::chrono::milliseconds limit = std::chrono::minutes(5),
                           oauth::CodeTest accept = {}) {
    return std::async(std::launch::async, [this, exchange, limit, accept] {
      return oauth::await_callback(listener.get(), "/callback", "st", cancel, exchange, accept, limit);
    });
  }

  UniqueFd listener;
  std::uint16_t port = 0;
  // Atomic because the test sets it while the waiting thread reads it.
  std::atomic<bool> cancel{false};
};

TEST_F(Wait, StrayReturnsAreAnsweredAndTheCodeEndsIt) {
  std::vector<std::string> codes;
  // The text returned here becomes the paragraph of the browser's page.
  std::future<Status> done = wait([&](const std::string& code) -> Result<std::string> {
    codes.push_back(code);
    return std::string("Signed in.");
  });
  const fetch::Response other = browse(port, "/favicon.ico");
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.body, "");
  const fetch::Response stranger = browse(port, "/callback?state=other&code=c1");
  EXPECT_EQ(stranger.status, 400) << stranger.body;
  EXPECT_NE(stranger.body.find("This return is not from the sign-in in progress."), std::string::npos);
  const fetch::Response page = browse(port, "/callback?state=st&code=c2");
  EXPECT_EQ(page.status, 200) << page.body;
  EXPECT_NE(page.body.find("<p>Signed in.</p>"), std::string::npos);
  // get() returns after the waiting thread's work is over, so `codes` can be read below without a
  // lock.
  Status result = done.get();
  EXPECT_TRUE(result) << result.error().text();
  // "c1" came with a foreign state and must never reach the exchange.
  EXPECT_EQ(codes, std::vector<std::string>{"c2"});
}

TEST_F(Wait, EndsWithTheRefusalOrTheExchangesError) {
  // This exchange would succeed, so the failed status below shows that a refusal ends the wait
  // without it.
  std::future<Status> refused = wait([](const std::string&) -> Result<std::string> { return std::string("no"); });
  const fetch::Response page = browse(port, "/callback?state=st&error=access_denied");
  EXPECT_NE(page.body.find("Sign-in was refused: access_denied. Go back to Voro and try again."), std::string::npos);
  Status r = refused.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Sign-in was refused: access_denied.");

  // A second wait on the same listener: the first one must not have closed it.
  std::future<Status> failed = wait([](const std::string&) -> Result<std::string> { return Error("Token refused."); });
  const fetch::Response failure = browse(port, "/callback?state=st&code=c");
  EXPECT_EQ(failure.status, 400);
  EXPECT_NE(failure.body.find("Token refused. Go back to Voro and try again."), std::string::npos);
  Status f = failed.get();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(), "Token refused.");
}

TEST_F(Wait, EndsWhenCancelledOrOutOfTime) {
  auto never = [](const std::string&) -> Result<std::string> { return std::string(); };
  std::future<Status> cancelled = wait(never);
  cancel = true;
  Status c = cancelled.get();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "Login cancelado.");

  // The flag outlives the first wait; left set, it would end the next one as cancelled instead of
  // late.
  cancel = false;
  Status late = wait(never, std::chrono::milliseconds(150)).get();
  ASSERT_FALSE(late);
  // The text is fixed and does not follow the limit, which is 150 ms here.
  EXPECT_EQ(late.error().text(), "The browser sign-in did not finish in 5 minutes. Try again.");
}

}  // namespace
