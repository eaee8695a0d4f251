/*
 * Calls the session commands in process against a fake daemon and compares the messages it
 * receives with the ones wanted. The fixture gives the daemon one idle session named "api". A
 * command first lists the sessions to turn that name into an id, then sends its own request with
 * the id. Replies set with on() stand in for the daemon's answers, which must come back as the
 * command's error or as its printed text.
 */
#include "cli/session_commands.h"

#include <gtest/gtest.h>

#include "core/proto/server_msg.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"

namespace {

using proto::ClientMsg;
using proto::ServerMsg;
using proto::Status;

// Fixed rather than random, so that the session in the fixture and the messages wanted in the
// tests carry the same id.
constexpr const char* kId = "3f2a0000-0000-4000-8000-000000000001";

// Dereferenced without a check, so kId must stay a text that parse() accepts.
proto::SessionId id() { return *proto::SessionId::parse(kId); }

struct SessionCommands : testing::Test {
  SessionCommands() { daemon.sessions({test_support::session_record(kId, "api", Status::Idle)}); }

  // Declared before the daemon so that the temporary home is set up first and taken down last.
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
};

TEST_F(SessionCommands, EachSendsItsRequestThenAPing) {
  struct Case {
    const char* name;
    // The leading colons matter: inside this namespace plain Status is the session state from
    // proto, while the commands return the global Status with its error.
    std::function<::Status()> run;
    ClientMsg want;
  };
  // A new name is sent untrimmed, but one made only of blanks, the wide space U+3000 included,
  // becomes nullopt. Sending with Enter uses SendText, which takes a list of ids; without Enter
  // the text goes as raw Input bytes to one session.
  const Case cases[] = {
      {"kill", [] { return cli::kill("voro", "api"); }, ClientMsg::Kill{id()}},
      {"restart", [] { return cli::restart("voro", "api"); }, ClientMsg::Restart{id()}},
      {"rm", [] { return cli::remove("voro", "api", false); }, ClientMsg::Remove{id(), false}},
      {"rm --worktree", [] { return cli::remove("voro", "api", true); }, ClientMsg::Remove{id(), true}},
      {"rename", [] { return cli::rename("voro", "api", " new name "); }, ClientMsg::Rename{id(), " new name "}},
      {"rename to blanks", [] { return cli::rename("voro", "api", " \t\u3000"); }, ClientMsg::Rename{id(), std::nullopt}},
      {"answer", [] { return cli::answer("voro", "api", true); }, ClientMsg::AnswerPermission{id(), true}},
      {"answer --deny", [] { return cli::answer("voro", "api", false); }, ClientMsg::AnswerPermission{id(), false}},
      {"send", [] { return cli::send("voro", "api", "hello world", true); }, ClientMsg::SendText{{id()}, "hello world"}},
      {"send --no-enter", [] { return cli::send("voro", "api", "hi", false); }, ClientMsg::Input{id(), {'h', 'i'}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one daemon and its log keeps growing, so each case looks only at what came
    // after this count.
    const std::size_t before = daemon.requests().size();
    testing::internal::CaptureStdout();
    ::Status got = c.run();
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    ASSERT_TRUE(got) << got.error().text();
    std::vector<ClientMsg> sent = daemon.requests();
    // Three messages: the list that resolves the name, the request itself and the closing ping.
    ASSERT_EQ(before + 3, sent.size());
    EXPECT_TRUE(sent[before].is<ClientMsg::ListSessions>());
    EXPECT_EQ(proto::debug_text(c.want), proto::debug_text(sent[before + 1]));
    EXPECT_TRUE(sent[before + 2].is<ClientMsg::Ping>());
  }
}

TEST_F(SessionCommands, ARefusalEndsTheCommandWithTheDaemonsSentence) {
  daemon.on<ClientMsg::Kill>({ServerMsg::Error{"Only the user ends agents."}});
  ::Status got = cli::kill("voro", "api");
  ASSERT_FALSE(got);
  EXPECT_EQ("Only the user ends agents.", got.error().text());
}

TEST_F(SessionCommands, NamingNoSessionSendsNothingElse) {
  ::Status got = cli::kill("voro", "web");
  ASSERT_FALSE(got);
  EXPECT_EQ("no session matches \"web\"", got.error().text());
  // The one request is the list itself; without a match neither a Kill nor a ping follows.
  EXPECT_EQ(1u, daemon.requests().size());
}

TEST_F(SessionCommands, CapturePrintsTheScreenExactly) {
  // An Output message arrives ahead of the answer. Its "x" must not be printed, and the captured
  // text must get no line end added.
  daemon.on<ClientMsg::Capture>({ServerMsg::Output{id(), {'x'}}, ServerMsg::Captured{id(), "$ ls\nREADME"}});
  testing::internal::CaptureStdout();
  ::Status got = cli::capture("voro", "api", true);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ("$ ls\nREADME", out);
  auto asked = daemon.requests_of<ClientMsg::Capture>();
  ASSERT_EQ(1u, asked.size());
  // The third argument of capture() travels in the request as scrollback.
  EXPECT_TRUE(asked[0].scrollback);
}

}  // namespace
