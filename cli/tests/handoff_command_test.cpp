// `voro handoff` against a scripted daemon: who takes over, the note as one
// text, the printed line, and a bad agent name refused before anything is sent.
#include "cli/handoff.h"

#include <gtest/gtest.h>

#include "core/proto/server_msg.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"

namespace {

using proto::AgentKind;
using proto::ClientMsg;
using proto::ServerMsg;

// The printed lines show only the first eight characters of the new session's id, so kNew must
// begin with the 7b1c0000 that the cases expect.
constexpr const char* kId = "3f2a0000-0000-4000-8000-000000000002";
constexpr const char* kNew = "7b1c0000-0000-4000-8000-000000000009";

struct HandoffCommand : testing::Test {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  void session_of(AgentKind kind) {
    proto::SessionInfo info = test_support::session_record(kId, "api");
    info.agent.kind = kind;
    daemon.sessions({info});
  }
};

TEST_F(HandoffCommand, ChoosesTheAgentAndJoinsTheNote) {
  // With no agent named, Claude hands over to Codex, while Codex and Shell both hand over to
  // Claude. A named agent wins even when it is the session's own kind, as in the last case.
  struct Case {
    AgentKind own;
    std::optional<std::string> to;
    std::vector<std::string> note;
    AgentKind want;
    // An empty word list must be sent as no note at all, not as an empty text.
    std::optional<std::string> want_note;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {AgentKind::Claude, std::nullopt, {}, AgentKind::Codex, std::nullopt, "Codex took over the task of api (7b1c0000).\n"},
      {AgentKind::Codex, std::nullopt, {}, AgentKind::Claude, std::nullopt, "Claude Code took over the task of api (7b1c0000).\n"},
      {AgentKind::Shell, std::nullopt, {"x"}, AgentKind::Claude, "x", "Claude Code took over the task of api (7b1c0000).\n"},
      {AgentKind::Claude, "codex", {"finish", "the", "tests"}, AgentKind::Codex, "finish the tests",
       "Codex took over the task of api (7b1c0000).\n"},
      {AgentKind::Claude, "claude", {}, AgentKind::Claude, std::nullopt, "Claude Code took over the task of api (7b1c0000).\n"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    session_of(c.own);
    // The answer has to be scripted before the call, because handoff prints its line from the id
    // in Created.
    daemon.on<ClientMsg::Handoff>({ServerMsg::Created{*proto::SessionId::parse(kNew)}});
    testing::internal::CaptureStdout();
    Status done = cli::handoff("voro", "api", c.to, c.note);
    const std::string out = testing::internal::GetCapturedStdout();
    // This stands after the capture has ended: a failing ASSERT leaves the function and would
    // otherwise keep stdout captured.
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(out, c.printed);
    auto sent = daemon.requests_of<ClientMsg::Handoff>();
    // The daemon lives through all cases and its record of requests grows, so pass i must find i +
    // 1 of them, the last being its own.
    ASSERT_EQ(sent.size(), i + 1);
    EXPECT_EQ(sent.back().to, c.want);
    EXPECT_EQ(sent.back().note, c.want_note);
  }
}

TEST_F(HandoffCommand, RefusalsPrintNothing) {
  session_of(AgentKind::Claude);
  testing::internal::CaptureStdout();
  Status unknown = cli::handoff("voro", "api", std::string("nobody"), {});
  daemon.on<ClientMsg::Handoff>({ServerMsg::Error{"The session is busy"}});
  Status refused = cli::handoff("voro", "api", std::nullopt, {});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown agent: nobody");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "The session is busy");
  // Two calls but one request: the unknown name never reached the daemon, while the busy refusal
  // came from it.
  EXPECT_EQ(daemon.requests_of<ClientMsg::Handoff>().size(), 1u);
}

}  // namespace
