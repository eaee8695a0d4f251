// Task delivery against a real daemon: a new session, the Orchestrator
// behind its ping barrier, a session's input, the daemon's refusals as the
// failure, and the draft's address.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/client.h"
#include "core/proto/client_msg.h"
#include "core/proto/create_request.h"
#include "core/proto/orchestrator.h"
#include "core/proto/server_msg.h"
#include "menubar/quick/deliver.h"
#include "tests/support/fake_agent.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using test_support::kPatience;

TEST(QuickDraft, EveryByteButTheUnreservedOnesIsEncoded) {
  struct Case {
    std::string text, url;
  };
  // Encoding works on bytes, not characters: ü is the two UTF-8 bytes C3 BC and becomes %C3%BC.
  // The last case gives its length of 2 explicitly, since a plain literal would end at the NUL; it
  // holds the encoder to carrying on past a zero byte and to accepting FF, which is not valid
  // UTF-8.
  const Case cases[] = {
      {"a b&c/ü", "voro://new?task=a%20b%26c%2F%C3%BC"},
      {"AZaz09-._~", "voro://new?task=AZaz09-._~"},
      {"", "voro://new?task="},
      {"100%?#=+\n", "voro://new?task=100%25%3F%23%3D%2B%0A"},
      {std::string("\x00\xff", 2), "voro://new?task=%00%FF"},
  };
  for (const Case& c : cases) EXPECT_EQ(deliver::draft_url(c.text), c.url) << c.text;
}

TEST(QuickDeliver, WithoutADaemonTheFailureSaysSoAndNoneIsStarted) {
  test_support::TempHome home;
  deliver::Outcome outcome = deliver::send_blocking(deliver::Destination{deliver::Destination::New{home.path(), proto::AgentKind::Shell}}, "ls");
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().text().find("the daemon is not running"), std::string::npos) << outcome.error().text();
  // Asked after the send, so a daemon launched as a side effect of the delivery would show up
  // here.
  EXPECT_FALSE(client::daemon_running());
}

class QuickDeliverLive : public ::testing::Test {
 protected:
  // GoogleTest calls this after the fixture's members are built, so the daemon object already
  // exists by then.
  void SetUp() override { test_support::become_terminal_user(); }

  // Declaration order matters: the home and the project folder are built before the daemon and
  // destroyed after it.
  test_support::TempHome home;
  test_support::TempDir project{"voro-project"};
  test_support::LiveDaemon daemon{VORO_BINARY, kPatience};
};

TEST_F(QuickDeliverLive, ANewTaskBecomesASessionWithItsPrompt) {
  // Links in the temporary path are resolved first, because the session's cwd is compared with
  // this path exactly.
  const fs::path folder = fs::canonical(project.path());
  deliver::Outcome outcome = deliver::send_blocking(
      deliver::Destination{deliver::Destination::New{folder, proto::AgentKind::Shell}}, "echo quick");
  ASSERT_TRUE(outcome) << outcome.error().text();
  // Success has two layers: the outcome itself, then an optional session id inside it. A new
  // session must fill both before `**outcome` can be read.
  ASSERT_TRUE(*outcome);
  std::optional<proto::SessionInfo> info = daemon.info(**outcome);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->cwd, folder);
  EXPECT_EQ(info->agent.kind, proto::AgentKind::Shell);
  EXPECT_EQ(info->prompt, "echo quick");
  // The destination carries no size, so 120 by 36 is what a new session gets by default.
  EXPECT_EQ(info->cols, 120);
  EXPECT_EQ(info->rows, 36);
}

TEST_F(QuickDeliverLive, TextForARunningSessionIsTypedIntoIt) {
  Result<proto::SessionId> shell = daemon.create(test_support::shell_request("sh", fs::canonical(project.path())));
  ASSERT_TRUE(shell) << shell.error().text();
  deliver::Outcome typed =
      deliver::send_blocking(deliver::Destination{deliver::Destination::Session{*shell}}, "echo typed-marker");
  ASSERT_TRUE(typed) << typed.error().text();
  // Delivery to an existing session hands back that same session's id.
  EXPECT_EQ(*typed, std::optional(*shell));
  // Pasted at the shell's prompt.
  EXPECT_TRUE(daemon.screen_shows(*shell, "echo typed-marker", kPatience)) << daemon.capture(*shell);
}

TEST_F(QuickDeliverLive, AFolderThatIsGoneGivesTheDaemonsRefusal) {
  // This subfolder is never created, and its name doubles as the marker sought in the error text.
  deliver::Outcome outcome =
      deliver::send_blocking(deliver::Destination{deliver::Destination::New{project.path() / "deleted", proto::AgentKind::Shell}}, "ls");
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().text().find("deleted"), std::string::npos) << outcome.error().text();
}

TEST_F(QuickDeliverLive, TheOrchestratorHasTheTextOnceThePingIsAnswered) {
  const fs::path folder = fs::canonical(project.path());
  deliver::Outcome told = deliver::send_blocking(deliver::Destination{deliver::Destination::Orchestrator{folder}}, "ship the release");
  ASSERT_TRUE(told) << told.error().text();
  // The Orchestrator is addressed by folder, so success here carries no session id.
  EXPECT_FALSE(*told);
  Result<client::Connection> conn = client::Connection::open(proto::ClientKind::Cli);
  ASSERT_TRUE(conn);
  // The state is requested once, with no polling: the message must already be stored when
  // send_blocking returns.
  Result<proto::OrchestratorState> state = conn->request<proto::OrchestratorState>(
      proto::ClientMsg(proto::ClientMsg::GetOrchestrator{folder}),
      [](proto::ServerMsg& reply) -> std::optional<proto::OrchestratorState> {
        if (auto* o = reply.get_if<proto::ServerMsg::Orchestrator>()) return o->state;
        return std::nullopt;
      });
  ASSERT_TRUE(state) << state.error().text();
  ASSERT_FALSE(state->messages.empty());
  // Each test has its own project folder, so the first message is the one just sent.
  EXPECT_EQ(state->messages.front().text, "ship the release");

  // Two spaces are not an empty string, yet they are refused as an empty message.
  deliver::Outcome empty = deliver::send_blocking(deliver::Destination{deliver::Destination::Orchestrator{folder}}, "  ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "The message is empty.");
}

}  // namespace
