// The spin watch in a real daemon: a stand-in for Claude Code reports its
// prompt and turn end through `voro hook claude`, and its transcript gains
// `npm test` failures with the same error stamped minutes back. The chat
// reader feeds them to the watch; `voro ls --json` and `voro log` show the
// spin, a client lets it go, a turn end ends it, and a spin older than ten
// minutes warns once, even across a restart of the daemon.
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/chat/locate.h"
#include "cli/tests/daemon/fake_claude.h"
#include "cli/tests/daemon/raw_client.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using test_support::wait_until;

using test_support::kPatience;
constexpr char kAgentSession[] = "5f0c2a8e-6b1d-4c3e-9a07-2d4f8e1b0c59";

// Waits for the file "go" in the control folder, then reports each event
// file named in "events" (one name a line) through `voro hook claude`.
std::string claude_script(const fs::path& control) {
  const std::string ctl = "'" + control.string() + "'";
  const std::string voro = "'" + std::string(VORO_BINARY) + "'";
  return "#!/bin/sh\nprintf 'fake claude ready\\n'\nwhile :; do\n  while [ ! -e " + ctl +
         "/go ]; do sleep 0.05; done\n  rm -f " + ctl + "/go\n  while read -r name; do " + voro + " hook claude < " +
         ctl + "/$name; done < " + ctl + "/events\ndone\n";
}

std::string stamp(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return text;
}

const std::string kJestOutput =
    "FAIL src/sum.test.js\\n  sum adds two numbers\\n\\n    Expected: 3\\n    Received: 4\\n\\n"
    "Tests:       1 failed, 1 total\\nnpm ERR! Test failed.  See above for more details.";

// One failed `npm test` call and its result, as Claude Code writes them.
std::string failure_lines(const std::string& call, std::chrono::minutes ago) {
  const std::string at = "\"timestamp\":\"" + stamp(std::chrono::system_clock::now() - ago) + "\",";
  return "{" + at + R"("type":"assistant","uuid":"a-)" + call +
         R"(","message":{"role":"assistant","content":[{"type":"tool_use","id":")" + call +
         R"(","name":"Bash","input":{"command":"npm test"}}]}})" + "\n{" + at + R"("type":"user","uuid":"r-)" + call +
         R"(","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":")" + call +
         R"(","content":")" + kJestOutput + R"(","is_error":true}]}})" + "\n";
}

class SpinLive : public ::testing::Test, protected test_daemon::FakeClaude {
 protected:
  SpinLive() : FakeClaude(claude_script, kPatience) {}

  // Starts a turn whose transcript already holds failures `ago` minutes back;
  // `project`, when given, names the transcript's folder in place of the
  // one named after the session's folder.
  void start_turn(std::initializer_list<int> ago, const std::string& project = "") {
    ASSERT_TRUE(daemon->screen_shows(id, "fake claude ready", kPatience)) << daemon->capture(id);
    std::optional<proto::SessionInfo> info = daemon->info(id);
    ASSERT_TRUE(info);
    transcript = vorod::chat::claude_transcript(user_home.path(), info->cwd, kAgentSession);
    if (!project.empty()) transcript = transcript.parent_path().parent_path() / project / transcript.filename();
    fs::create_directories(transcript.parent_path());
    std::string lines = "{\"timestamp\":\"" + stamp(std::chrono::system_clock::now() - 20min) +
                        R"(","type":"user","uuid":"u1","message":{"role":"user","content":"make the tests pass"}})" +
                        "\n";
    for (int m : ago) lines += failure_lines("t" + std::to_string(++calls), std::chrono::minutes(m));
    std::ofstream(transcript, std::ios::binary) << lines;
    control.write("prompt.json", Json{{"hook_event_name", "UserPromptSubmit"},
                                      {"session_id", kAgentSession},
                                      {"transcript_path", transcript.string()},
                                      {"prompt", "make the tests pass"}}
                                     .dump());
    control.write("stop.json",
                  Json{{"hook_event_name", "Stop"}, {"session_id", kAgentSession}, {"last_assistant_message", "Gave up."}}
                      .dump());
    report("prompt.json");
    ASSERT_TRUE(wait_until([&] { return listed().value("status", "") == "Working"; }, kPatience)) << listed();
  }

  void report(const std::string& event) {
    control.write("events", event + "\n");
    control.write("go", "");
  }

  // The spin `voro ls --json` shows once it shows one.
  Json spin_shown() {
    Json spin;
    wait_until(
        [&] {
          spin = listed()["spin"];
          return spin.is_object();
        },
        kPatience);
    return spin;
  }
  bool spin_cleared() {
    return wait_until([&] { return listed()["spin"].is_null(); }, kPatience);
  }

  std::string log() {
    voro_run::Ran ran = voro_run::run({"log", id.text()});
    EXPECT_EQ(0, ran.code) << ran.err;
    return ran.out;
  }

  // A client that hears the notices.
  std::unique_ptr<test_daemon::RawClient> listen() {
    auto client = std::make_unique<test_daemon::RawClient>(paths::socket_path());
    EXPECT_TRUE(client->connected());
    EXPECT_TRUE(client->greet());
    return client;
  }

  // One more failed `npm test`, stamped now.
  void append_failure() {
    std::ofstream(transcript, std::ios::binary | std::ios::app) << failure_lines("t" + std::to_string(++calls), 0min);
  }

  // Stops the daemon and starts a new one, which takes the agent back.
  void restart() {
    auto stopped = daemon->launcher().stop();
    ASSERT_TRUE(stopped && *stopped == 0) << daemon->launcher().log();
    daemon.emplace(VORO_BINARY, kPatience, std::chrono::seconds(20));
  }

  // Appends failures until the shown spin counts more than `repeats`: a
  // failure written before the chat reader's first read is only history.
  bool counts_past(int repeats) {
    for (int round = 0; round < 5; ++round) {
      append_failure();
      bool counted = wait_until(
          [&] {
            const Json shown = listed()["spin"];
            return shown.is_object() && shown.value("repeats", 0) > repeats;
          },
          std::chrono::seconds(10));
      if (counted) return true;
    }
    return false;
  }

  fs::path transcript;
  int calls = 0;  // failed calls written so far: each has an id of its own
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(SpinLive, ThreeFailuresShowASpinThatTheUserLetsGo) {
  start_turn({6, 5, 4});
  const Json spin = spin_shown();
  ASSERT_TRUE(spin.is_object()) << listed();
  EXPECT_EQ("Retry", spin["rule"]) << spin;
  EXPECT_EQ(3, spin["repeats"]) << spin;
  EXPECT_EQ("npm test", spin["what"]) << spin;
  const std::string key = spin["key"];
  EXPECT_EQ("spin:" + id.text() + ":", key.substr(0, 42));
  const std::string logged = log();
  EXPECT_NE(std::string::npos, logged.find("⟲ spinning in place")) << logged;
  EXPECT_NE(std::string::npos, logged.find(" npm test · 3× · ")) << logged;

  auto client = listen();
  client->send(proto::ClientMsg(proto::ClientMsg::ActOnSignal{key, intel::SignalAct::Dismiss}));
  ASSERT_TRUE(spin_cleared()) << listed();
  EXPECT_NE(std::string::npos, log().find("got unstuck (LetGo)")) << log();

  // A key that no handler knows is refused by name.
  client->send(proto::ClientMsg(proto::ClientMsg::ActOnSignal{"nobody:knows", intel::SignalAct::Dismiss}));
  std::optional<proto::ServerMsg> answer;
  while ((answer = client->read()) && !answer->get_if<proto::ServerMsg::Error>()) {
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ("Unknown signal: nobody:knows", answer->get_if<proto::ServerMsg::Error>()->message);
}

TEST_F(SpinLive, TheTurnsEndEndsTheSpin) {
  start_turn({6, 5, 4});
  ASSERT_TRUE(spin_shown().is_object()) << listed();
  report("stop.json");
  ASSERT_TRUE(spin_cleared()) << listed();
  EXPECT_NE(std::string::npos, log().find("got unstuck (TurnEnded)")) << log();
}

// The first hook after a restart is the turn's end, before the chat reader
// has read the transcript again: the spin the session kept still ends.
TEST_F(SpinLive, ATurnEndRightAfterARestartEndsTheSpin) {
  start_turn({6, 5, 4});
  const Json spin = spin_shown();
  ASSERT_TRUE(spin.is_object()) << listed();
  restart();
  report("stop.json");
  ASSERT_TRUE(spin_cleared()) << listed() << daemon->launcher().log();
  const std::string logged = log();
  EXPECT_NE(std::string::npos, logged.find("got unstuck (TurnEnded)")) << logged;
  EXPECT_EQ("Idle", listed().value("status", "")) << listed();
}

// Claude Code names the folder of a long path otherwise than after the
// path. After a restart no hook has named the transcript yet; the daemon
// finds it again from the conversation id and keeps counting the spin.
TEST_F(SpinLive, AfterARestartTheTranscriptIsFoundBeforeAnyHookNamesIt) {
  start_turn({6, 5, 4}, "-work-a-long-project-path-1a2b3c4d");
  const Json spin = spin_shown();
  ASSERT_TRUE(spin.is_object()) << listed();
  restart();
  EXPECT_EQ(spin["key"], listed()["spin"]["key"]) << listed();
  ASSERT_TRUE(counts_past(3)) << listed() << daemon->launcher().log();
  EXPECT_EQ(spin["key"], listed()["spin"]["key"]);
  report("stop.json");
  ASSERT_TRUE(spin_cleared()) << listed();
  EXPECT_NE(std::string::npos, log().find("got unstuck (TurnEnded)")) << log();
}

TEST_F(SpinLive, WarnsOnceAfterTenMinutes) {
  auto client = listen();
  start_turn({11, 8, 4});
  const Json spin = spin_shown();
  ASSERT_TRUE(spin.is_object()) << listed();
  std::optional<proto::ServerMsg::Notice> warned;
  while (!warned) {
    std::optional<proto::ServerMsg> msg = client->read();
    if (!msg) break;
    const auto* notice = msg->get_if<proto::ServerMsg::Notice>();
    if (notice && notice->kind == proto::NoticeKind::Warning) warned = *notice;
  }
  ASSERT_TRUE(warned);
  EXPECT_NE(std::string::npos, warned->title.find(" is spinning its wheels")) << warned->title;
  EXPECT_EQ("Ran npm test 3 times with the same error for 11 min.", warned->body);

  // The next ticks send no second one while the spin stays shown.
  append_failure();
  for (;;) {
    std::optional<proto::ServerMsg> msg = client->read();
    ASSERT_TRUE(msg);
    const auto* notice = msg->get_if<proto::ServerMsg::Notice>();
    EXPECT_FALSE(notice && notice->kind == proto::NoticeKind::Warning) << notice->title;
    const auto* changed = msg->get_if<proto::ServerMsg::Changed>();
    if (changed && changed->session.id == id && changed->session.spin && changed->session.spin->repeats == 4) break;
  }
  EXPECT_EQ(spin["key"], listed()["spin"]["key"]);
  EXPECT_EQ(1u, count_of(log(), "spinning in place")) << log();

  // The daemon stops and a new one takes the agent back: it reads the
  // transcript again and adopts the spin the session still shows. A failure
  // it counts live proves the adoption; a failure written before its first
  // read is only history, so the test writes until one is counted.
  client.reset();
  restart();
  client = listen();
  EXPECT_EQ(spin["key"], listed()["spin"]["key"]) << listed();
  ASSERT_TRUE(counts_past(4)) << listed() << daemon->launcher().log();
  EXPECT_EQ(spin["key"], listed()["spin"]["key"]);
  EXPECT_EQ(1u, count_of(log(), "spinning in place")) << log();
  // Whatever the new daemon sent this client came before the answer to a ping.
  client->send(proto::ClientMsg(proto::ClientMsg::Ping{}));
  for (;;) {
    std::optional<proto::ServerMsg> msg = client->read();
    ASSERT_TRUE(msg);
    if (msg->is<proto::ServerMsg::Pong>()) break;
    const auto* notice = msg->get_if<proto::ServerMsg::Notice>();
    EXPECT_FALSE(notice && notice->kind == proto::NoticeKind::Warning) << notice->title;
  }
}

}  // namespace
