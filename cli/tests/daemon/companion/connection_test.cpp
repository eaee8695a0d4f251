// A phone connection's thread: a clean end leaves no log line, a failure one
// line with every cause.
#include "cli/daemon/companion/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Runs companion::connection_body with a serve function and a log that collects lines. The Status
// that serving returns decides the outcome: success logs nothing, and an error gives one line with
// the outermost context first and the root cause last.
TEST(CompanionConnection, OnlyAFailureIsLoggedWithItsCauses) {
  struct Case {
    Status served;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {Status{}, {}},
      {Error("bad frame").context("reading a request").context("serving the phone"),
       {"phone: serving the phone: reading a request: bad frame"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    companion::connection_body([&] { return c.served; }, [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(c.lines, lines);
  }
}

// The far end is closed before serving starts, so read returns 0, the end of the stream, and the
// serve function reports that as success.
TEST(CompanionConnection, APhoneThatClosesCleanlyEndsTheServeWithoutALine) {
  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  ::close(pair[1]);  // the phone hangs up
  std::vector<std::string> lines;
  companion::connection_body(
      [&]() -> Status {
        char byte;
        const ssize_t n = ::read(pair[0], &byte, 1);
        ::close(pair[0]);
        return n == 0 ? Status{} : Status(Error("unexpected data"));
      },
      [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_TRUE(lines.empty());
}

}  // namespace
