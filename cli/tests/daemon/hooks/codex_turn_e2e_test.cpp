// A Codex turn followed through a real daemon: a stand-in for Codex (a
// script named `codex` on the PATH) sends the hook events that Codex 0.177
// sends through `voro hook codex` on standard input, changes a file of the
// git project in the middle, and reports the turn's end a second time as its
// notify command does. The whole turn takes well under a second; `voro ls`,
// `voro log` and the restore point must still show all of it.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/daemon/fake_claude.h"
#include "cli/tests/voro_run.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

using test_support::kPatience;

// Each round sends the hook events named in "events" (one file a line; a
// line "notify" sends notify.json as notify's argument, "edit" changes the
// project's file a), in one go.
std::string codex_script(const fs::path& control) {
  return test_daemon::go_rounds(control,
                                "  while read -r name; do\n"
                                "    case \"$name\" in\n"
                                "      notify) \"$voro\" hook codex \"$(cat \"$ctl/notify.json\")\" ;;\n"
                                "      edit) printf 'changed\\n' > a ;;\n"
                                "      *) \"$voro\" hook codex < \"$ctl/$name\" ;;\n"
                                "    esac\n"
                                "  done < \"$ctl/events\"\n"
                                "  printf 'round done\\n'\n");
}

class CodexTurn : public ::testing::Test, protected test_daemon::FakeClaude {
 protected:
  CodexTurn() : FakeClaude(codex_script, kPatience, "", proto::AgentKind::Codex) {}

  std::string log_text() {
    return std::regex_replace(voro_run::run({"log", id.text()}).out, std::regex("\x1b\\[[0-9;]*m"), "");
  }
};

TEST_F(CodexTurn, ASubSecondTurnShowsItsPromptToolCallEndAndRestorePoint) {
  repo.write("a", "one\n");
  repo.commit("Add a");
  ASSERT_TRUE(daemon->screen_shows(id, "fake claude ready", kPatience)) << daemon->capture(id);
  std::ifstream fixture(std::string(VORO_SOURCE_DIR) + "/cli/tests/daemon/hooks/fixtures/codex_turn.jsonl");
  std::string events;
  int n = 0;
  for (std::string line; std::getline(fixture, line);) {
    Json record = Json::parse(line);
    if (record["via"] == "notify") {
      control.write("notify.json", record["event"].dump());
      events += "notify\n";
      continue;
    }
    const std::string name = "e" + std::to_string(n++) + ".json";
    control.write(name, record["event"].dump());
    events += name + "\n";
    // The shell call of the turn changes the file.
    if (record["event"].value("hook_event_name", "") == "PreToolUse") events += "edit\n";
  }
  control.write("events", events);
  control.write("go", "");
  ASSERT_TRUE(daemon->screen_shows(id, "round done", kPatience)) << daemon->capture(id);
  ASSERT_TRUE(test_support::wait_until([&] { return listed().value("status", "") == "Idle"; }, kPatience))
      << listed();
  Json info = listed();
  EXPECT_EQ(1, info["turns"]) << info;
  EXPECT_EQ(1, info["tool_calls"]) << info;
  EXPECT_EQ("done after shell", info["last_message"]) << info;
  EXPECT_EQ("01a28e62-7f04-7203-8b98-06f9e2a5b9aa", info["agent_session"]) << info;

  // The restore point of the turn's end tells its change in the log.
  ASSERT_TRUE(test_support::wait_until([&] { return log_text().find("± changed") != std::string::npos; }, kPatience))
      << log_text();
  const std::string log = log_text();
  const std::size_t prompt = log.find("run it");
  const std::size_t tool = log.find("echo hi");
  const std::size_t done = log.find("done after shell");
  ASSERT_NE(std::string::npos, prompt) << log;
  ASSERT_NE(std::string::npos, tool) << log;
  ASSERT_NE(std::string::npos, done) << log;
  EXPECT_LT(prompt, tool) << log;
  EXPECT_LT(tool, done) << log;

  std::string statuses = home.read(fs::path("sessions") / id.text() / "status.jsonl");
  EXPECT_NE(std::string::npos, statuses.find("Working")) << statuses;
}

}  // namespace
