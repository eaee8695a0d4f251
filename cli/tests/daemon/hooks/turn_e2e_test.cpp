// A turn followed through a real daemon: a stand-in for Claude Code (a
// script named `claude` on the PATH) reports its prompt, a Bash call and its
// turn end through `voro hook claude`; `voro ls` and `voro log` follow it,
// status.jsonl keeps both changes, the black box has the command, and a
// connected client hears that the agent is done.
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/daemon/fake_claude.h"
#include "cli/tests/daemon/raw_client.h"
#include "cli/tests/voro_run.h"
#include "core/audit/log.h"
#include "core/paths.h"
#include "tests/support/audit_chain.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

using test_support::kPatience;

// Waits for the file "go" in the control folder, then reports each event
// file named in "events" (one name a line) through `voro hook claude`.
std::string claude_script(const fs::path& control) {
  return test_daemon::go_rounds(control,
                                "  while read -r name; do \"$voro\" hook claude < \"$ctl/$name\"; done"
                                " < \"$ctl/events\"\n"
                                "  printf 'round done\\n'\n");
}

class HookedTurn : public ::testing::Test, protected test_daemon::FakeClaude {
 protected:
  HookedTurn() : FakeClaude(claude_script, kPatience) {}
};

TEST_F(HookedTurn, PromptToolAndStopShowInTheListTheLogTheFilesAndTheNotice) {
  ASSERT_TRUE(daemon->screen_shows(id, "fake claude ready", kPatience)) << daemon->capture(id);
  const Json bash_input{{"command", "touch b"}, {"description", "Add b"}};
  control.write("prompt.json", Json{{"hook_event_name", "UserPromptSubmit"}, {"prompt", "add b"}}.dump());
  control.write("pre.json",
                Json{{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_input", bash_input}}.dump());
  control.write("post.json",
                Json{{"hook_event_name", "PostToolUse"}, {"tool_name", "Bash"}, {"tool_input", bash_input}}.dump());
  control.write("stop.json", Json{{"hook_event_name", "Stop"}, {"last_assistant_message", "Added the file b."}}.dump());
  control.write("events", "prompt.json\npre.json\n");
  control.write("go", "");
  // The round reads "events" as it goes: the next round's list is written
  // only once this one is through.
  ASSERT_TRUE(daemon->screen_shows(id, "round done", kPatience)) << daemon->capture(id);
  ASSERT_TRUE(test_support::wait_until([&] { return listed().value("status", "") == "Working"; }, kPatience))
      << listed();

  test_daemon::RawClient client(paths::socket_path());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.greet());
  timeval patience{5, 0};
  ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  control.write("events", "post.json\nstop.json\n");
  control.write("go", "");
  ASSERT_TRUE(test_support::wait_until([&] { return listed().value("status", "") == "Idle"; }, kPatience)) << listed();
  Json info = listed();
  EXPECT_EQ(1, info["turns"]) << info;
  EXPECT_EQ("Added the file b.", info["last_message"]) << info;

  voro_run::Ran log = voro_run::run({"log", id.text()});
  ASSERT_EQ(0, log.code) << log.err;
  EXPECT_NE(std::string::npos, log.out.find("add b")) << log.out;
  EXPECT_NE(std::string::npos, log.out.find("Bash")) << log.out;
  EXPECT_NE(std::string::npos, log.out.find("Added the file b.")) << log.out;

  std::string statuses = home.read(fs::path("sessions") / id.text() / "status.jsonl");
  EXPECT_NE(std::string::npos, statuses.find("Working")) << statuses;
  EXPECT_NE(std::string::npos, statuses.find("Idle")) << statuses;

  std::optional<proto::ServerMsg::Notice> done;
  for (int n = 0; n < 200 && !done; ++n) {
    std::optional<proto::ServerMsg> msg = client.read();
    if (!msg) break;
    if (const auto* notice = msg->get_if<proto::ServerMsg::Notice>()) done = *notice;
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(proto::NoticeKind::Done, done->kind);
  EXPECT_EQ("Added the file b.", done->body);

  std::vector<audit::Event> events = test_support::audit_events(audit::dir());
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(audit::Kind::Command, events[0].kind);
  EXPECT_EQ("touch b", events[0].what);
  EXPECT_EQ("ok", events[0].result.value_or(""));
}

TEST_F(HookedTurn, AnEventStoredWhileTheDaemonWasHeldIsAppliedAtTheNextStart) {
  ASSERT_TRUE(daemon->screen_shows(id, "fake claude ready", kPatience)) << daemon->capture(id);
  control.write("stop.json", Json{{"hook_event_name", "Stop"}, {"last_assistant_message", "Done."}}.dump());
  control.write("events", "stop.json\n");
  const fs::path spool = home.path() / "sessions" / id.text() / "hooks.spool";
  daemon->launcher().signal(SIGSTOP);
  control.write("go", "");
  // The hook gives up after 3 s and stores the event.
  const bool stored = test_support::wait_until(
      [&] { return fs::exists(spool) && home.read(fs::relative(spool, home.path())).find('\n') != std::string::npos; },
      kPatience);
  std::string line = stored ? home.read(fs::relative(spool, home.path())) : "";
  Json record = Json::parse(line.substr(0, line.find('\n')), nullptr, false);
  record["holder"] = record["holder"].is_number() ? Json(record["holder"].get<int>() + 1) : Json(1);
  {
    std::ofstream out(spool, std::ios::app);
    out << record.dump() << "\n";
  }
  daemon->launcher().signal(SIGKILL);
  daemon->launcher().wait_exit();
  ASSERT_TRUE(stored);

  daemon.reset();
  daemon.emplace(VORO_BINARY, kPatience, 20s);
  const std::string short_id = id.short_id();
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        std::string log = daemon->launcher().log();
        return log.find("1 stored event(s) from the hook applied to " + short_id) != std::string::npos &&
               log.find("1 stored event(s) in " + short_id + " refused") != std::string::npos;
      },
      kPatience))
      << daemon->launcher().log();
  EXPECT_FALSE(fs::exists(spool));
  std::optional<proto::SessionInfo> info = daemon->info(id);
  ASSERT_TRUE(info);
  EXPECT_EQ(1u, info->turns);
  EXPECT_EQ("Done.", info->last_message);
}

}  // namespace
