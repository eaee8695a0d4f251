// Hook events offered to a daemon: delivered with their context, or spooled.
#include <gtest/gtest.h>

#include "cli/hook.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"

namespace {

using proto::ClientMsg;
using proto::ServerMsg;

constexpr const char* kId = "0b8d2c3e-1f2a-4b5c-9d8e-7f6a5b4c3d2e";

// The key is dereferenced unchecked, so kId must stay a text that parse_session_key accepts. The
// source defaults to Claude, and a test that needs another agent kind passes it.
hook::Event event(std::string text, hook::Source source = hook::Source::Claude) {
  return {*vorod::parse_session_key(kId), source, std::move(text)};
}

TEST(HookDelivery, KeepsTheLastContextUntilThePong) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  // One event gets two contexts here, and the later one must replace the earlier, not be appended
  // to it.
  daemon.on<ClientMsg::HookEvent>({ServerMsg::HookContext{"first"}, ServerMsg::HookContext{"last"}});
  hook::Delivery got = hook::send_to_daemon(event(R"({"hook_event_name":"UserPromptSubmit"})", hook::Source::Codex));
  EXPECT_EQ(hook::Delivery::Outcome::Delivered, got.outcome);
  EXPECT_EQ("last", got.context);
  auto sent = daemon.requests_of<ClientMsg::HookEvent>();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(kId, sent[0].id.text());
  EXPECT_EQ(proto::AgentKind::Codex, sent[0].agent_kind);
  EXPECT_EQ(R"({"hook_event_name":"UserPromptSubmit"})", sent[0].event);
  // Contexts can come in any number, so the Ping sent after the event marks the end: its Pong
  // tells the client that no more replies belong to this event.
  EXPECT_EQ(1u, daemon.requests_of<ClientMsg::Ping>().size());
}

TEST(HookDelivery, ADaemonOfAnotherProtocolMeansTheSpoolAtOnce) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon({}, proto::Welcome{65, 4242, 1, 2});
  // A steady clock keeps the measured time independent of changes to the wall clock. The two
  // seconds are an upper bound showing that a mismatch is not waited out.
  const auto start = std::chrono::steady_clock::now();
  hook::Delivery got = hook::send_to_daemon(event("{}"));
  EXPECT_EQ(hook::Delivery::Outcome::OtherVersion, got.outcome);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(HookDelivery, TheCommandPrintsTheContextForClaudeCode) {
  test_support::TempHome home;
  // The event's JSON carries no session id, so the command has to take it from this variable.
  test_support::ScopedEnv session("VORO_SESSION_ID", kId);
  test_support::FakeDaemon daemon;
  daemon.on<ClientMsg::HookEvent>({ServerMsg::HookContext{"Remember the tests."}});
  test_support::TempDir dir;
  // The program reads the event from standard input, here a file.
  std::string cmd = "'" + std::string(VORO_BINARY) + "' hook claude <'" +
                    dir.write("in", R"({"hook_event_name":"UserPromptSubmit"})").string() + "' >'" +
                    (dir.path() / "out").string() + "' 2>'" + (dir.path() / "err").string() + "'";
  EXPECT_EQ(0, std::system(cmd.c_str()));
  EXPECT_EQ(R"({"hookSpecificOutput":{"hookEventName":"UserPromptSubmit","additionalContext":"Remember the tests."}})"
            "\n",
            dir.read("out"));
  EXPECT_EQ("", dir.read("err"));
  // The spool path is built from the same id as VORO_SESSION_ID, so a missing file shows the event
  // was delivered, not kept for later.
  EXPECT_FALSE(std::filesystem::exists(paths::hooks_spool_path(kId)));
}

}  // namespace
