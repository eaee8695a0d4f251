// A phone notification end to end: a daemon signed in to the fake cloud,
// the test phone's subscription in net/push.json; an agent's question to the
// user reaches the cloud's push relay once, after the batch window, and the
// phone reads it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/mcp/mcp_pipe.h"
#include "cli/tests/voro_run.h"
#include "core/webpush/encrypt.h"
#include "tests/support/fake_agent.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"
#include "tests/support/webpush_phone.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test_support::kPatience;
using test_support::wait_until;

// The members are built from top to bottom, before the constructor's body runs: the temporary home
// comes first, then the project directory, the environment and the fake cloud. Keep home_ first,
// so that it is also the last to be destroyed.
class PushLive : public ::testing::Test {
 protected:
  PushLive() { test_support::become_terminal_user(); }
  // Runs before the members are destroyed, so the temporary home, the environment and the fake
  // cloud still stand during this call.
  ~PushLive() override { holder::end_orphans(); }

  // Filters the cloud's whole request log, because the daemon may ask it for other things too.
  // Parsing here means a push whose body is not JSON fails the test.
  std::vector<Json> pushes() const {
    std::vector<Json> out;
    for (const auto& r : fake_.requests()) {
      if (r.method == "POST" && r.target == "/v1/push") out.push_back(Json::parse(r.body));
    }
    return out;
  }

  // Writes the store file directly instead of going through a phone connection, so it has to run
  // before the daemon starts. The keys are the test phone's own, which lets read_by_the_phone
  // decrypt what the relay gets.
  void subscribe_the_test_phone() {
    home_.write("net/push.json", Json{{"subs", {{"test-phone", {{"endpoint", "https://push.example/p"},
                                                                {"p256dh", test_support::kPhoneP256dh},
                                                                {"auth", test_support::kPhoneAuth}}}}}}
                                     .dump());
  }
  // The phone's plaintext of one push.
  static Json read_by_the_phone(const Json& sent) {
    // A ciphertext that is not base64url gives a null Json, and the callers' comparisons then fail
    // on it.
    std::optional<std::string> message = push::b64url_decode(sent["ciphertext"].get<std::string>());
    return message ? Json::parse(test_support::phone_reads(*message)) : Json();
  }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
  test_support::ScopedEnv no_session_{"VORO_SESSION_ID", std::nullopt};
  test_support::ScopedEnv no_notify_{"VORO_NO_NOTIFY", "1"};
  test_support::ScopedEnv app_{"VORO_PWA_URL", std::string("https://phone.example/")};
  test_support::FakeCloud fake_;
};

TEST_F(PushLive, AnAgentsQuestionReachesThePhoneOnce) {
  fake_.sign_in_home();
  subscribe_the_test_phone();
  test_support::LiveDaemon daemon(VORO_BINARY, 60s, 20s);
  auto id = daemon.create(test_support::shell_request("asker", project_.path()));
  ASSERT_TRUE(id) << id.error().text();

  // Set before the pipe is made, so the MCP side finds the session's id in its environment and the
  // question counts as that session's. It shows in the topic, the title and the link checked
  // below.
  test_support::ScopedEnv marker("VORO_SESSION_ID", id->text());
  mcp_test::McpPipe mcp;
  mcp.request("initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                             {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
  mcp.post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  // Posted without waiting for a reply, since nobody answers the question in this test.
  mcp.post({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"},
            {"params", {{"name", "voro_ask"}, {"arguments", {{"question", "Ship it?"}, {"options", {"Yes", "No"}}}}}}});

  ASSERT_TRUE(wait_until([&] { return !pushes().empty(); }, kPatience)) << "the relay got nothing";
  const Json sent = pushes().front();
  EXPECT_EQ("https://push.example/p", sent["endpoint"]);
  EXPECT_EQ("high", sent["urgency"]);
  // The topic is the session id without its dashes: 36 characters become 32, the most a Web Push
  // topic may have.
  std::string hex = id->text();
  std::erase(hex, '-');
  EXPECT_EQ(hex, sent["topic"]);
  const Json payload = read_by_the_phone(sent);
  EXPECT_EQ(8030, payload["web_push"]);
  EXPECT_EQ("asker asks", payload["notification"]["title"]);
  EXPECT_EQ("Ship it?", payload["notification"]["body"]);
  const std::string navigate = payload["notification"]["navigate"];
  // rfind with position 0 matches only at the start, so this is a prefix check. The question's id
  // is made during the run and is not known here. The variable's trailing slash must not turn into
  // two.
  EXPECT_EQ(0u, navigate.rfind("https://phone.example/?s=" + id->text() + "&q=", 0)) << navigate;
  EXPECT_EQ(1u, pushes().size()) << "one notification for the batch";
}

// A session whose agent stops to wait for the user (its CLI's hook says so)
// tells the phone once the batch window passed, at normal urgency.
TEST_F(PushLive, ASessionWaitingForTheUserReachesThePhone) {
  fake_.sign_in_home();
  subscribe_the_test_phone();
  test_support::LiveDaemon daemon(VORO_BINARY, 60s, 20s);
  auto id = daemon.create(test_support::shell_request("builder", project_.path()));
  ASSERT_TRUE(id) << id.error().text();

  test_support::ScopedEnv marker("VORO_SESSION_ID", id->text());
  // Plays the part of the agent's CLI calling its hook: the event goes in as JSON on standard
  // input, and the marker set above ties it to the session.
  const voro_run::Ran hooked = voro_run::run_with_input(
      {"hook", "claude"}, R"({"hook_event_name":"Notification","notification_type":"permission_prompt",)"
      R"("message":"Claude needs your permission to use Bash"})");
  ASSERT_EQ(0, hooked.code) << hooked.out << hooked.err;

  ASSERT_TRUE(wait_until([&] { return !pushes().empty(); }, kPatience)) << "the relay got nothing";
  const Json sent = pushes().front();
  EXPECT_EQ(3600, sent["ttl"]);
  EXPECT_EQ("normal", sent["urgency"]);
  EXPECT_EQ(id->hex(), sent["topic"]);
  const Json payload = read_by_the_phone(sent);
  EXPECT_EQ(8030, payload["web_push"]);
  const Json& note = payload["notification"];
  // No question is attached, so the link ends after the session id, unlike the one in the test
  // above.
  EXPECT_EQ("https://phone.example/?s=" + id->text(), note["navigate"]);
  EXPECT_EQ("en", note["lang"]);
  EXPECT_TRUE(note["title"].is_string() && !note["title"].get<std::string>().empty()) << payload.dump();
  // Searches for the hook's message inside the body, so other text around it is allowed.
  EXPECT_NE(note["body"].get<std::string>().find("Claude needs your permission to use Bash"), std::string::npos)
      << payload.dump();
  EXPECT_TRUE(note["tag"].is_string()) << payload.dump();
  EXPECT_EQ(1u, pushes().size());
}

}  // namespace
