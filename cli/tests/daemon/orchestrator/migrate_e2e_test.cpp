// A home saved by an older daemon whose project Orchestrator was a long-lived
// Claude Code session: a real daemon brings it back as a plain session and
// hands its plan to the project's Orchestrator, once.
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/recovery/persist.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "core/proto/session.h"
#include "core/times.h"
#include "core/versioned.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

using test_support::kPatience;
// Part of the daemon's log line about a migrated session; counting it tells how often the
// migration ran.
constexpr char kMigrated[] = "is a plain session now";

// Builds the record an older daemon would have saved: a Claude session named Orchestrator, with a
// system prompt in its arguments and a plan of its own.
proto::SessionInfo old_orchestrator(const std::filesystem::path& project) {
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.name = "Orchestrator";
  info.agent.kind = proto::AgentKind::Claude;
  // The migration has to drop the first flag together with its value "X" and keep the model pair,
  // so both kinds are present.
  info.agent.args = {"--append-system-prompt", "X", "--model", "opus"};
  info.cwd = project;
  info.project = project;
  info.status = proto::Status::Exited;
  info.exit_code = 0;
  info.created_at = times::now_ms() - 3600000;
  info.status_since = info.created_at + 60000;
  info.plan = {proto::PlanStep{"split the parser", proto::StepState::Done, std::nullopt},
               proto::PlanStep{"test the split", proto::StepState::Todo, std::nullopt}};
  // Runs parallel to plan, one time for each step, so the two lists must keep the same length.
  info.plan_since = {info.created_at, info.created_at + 1000};
  return info;
}

Json read_json(const std::filesystem::path& file) {
  std::ifstream in(file);
  // With exceptions off, a missing or half-written file gives a discarded value, for which
  // is_object() is false. That lets the polling below simply read again.
  return Json::parse(in, nullptr, false);
}

// The one session of state.json; null until the file holds exactly one.
Json saved_session() {
  Json state = read_json(paths::state_path());
  // The order of the checks matters: indexing by key is valid only on an object or null, so
  // is_object() comes first. A missing "sessions" key then becomes null in this local copy and
  // fails is_array().
  if (!state.is_object() || !state["sessions"].is_array() || state["sessions"].size() != 1) return Json();
  return state["sessions"][0];
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Moves on by one character after each match, so overlapping matches count too: "aa" is found
  // twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(OldOrchestratorLive, ComesBackPlainAndHandsItsPlanToTheProjectsOrchestratorOnce) {
  test_support::TempHome home;
  test_support::TempDir project("voro-project");
  const proto::SessionInfo old = old_orchestrator(project.path());
  Result<nlohmann::ordered_json> state = vorod::state_json({old});
  ASSERT_TRUE(state) << state.error().text();
  // Saved before a daemon is launched, because the migration happens as the daemon loads its state
  // at start.
  ASSERT_TRUE(versioned::save(paths::state_path(), vorod::kStateVersion, *state));

  {
    // The inner scope destroys this daemon before the second one starts on the same home.
    test_support::LiveDaemon daemon(VORO_BINARY, kPatience);
    voro_run::Ran ls = voro_run::run({"ls"});
    EXPECT_EQ(0, ls.code) << ls.err;
    EXPECT_NE(std::string::npos, ls.out.find("Old orchestrator")) << ls.out;

    Json saved;
    // The daemon is another process and writes its state in its own time, so the test polls for
    // the new name. The lambda stores each reading in saved, which serves the checks below and the
    // failure message.
    ASSERT_TRUE(test_support::wait_until(
        [&] {
          saved = saved_session();
          return saved.is_object() && saved["name"] == "Old orchestrator";
        },
        kPatience))
        << saved;
    EXPECT_EQ((std::vector<std::string>{"--model", "opus"}), saved["agent"]["args"].get<std::vector<std::string>>());
    EXPECT_EQ(Json::array(), saved["plan"]);
    EXPECT_EQ(Json::array(), saved["plan_since"]);

    // Read once without waiting, so the Orchestrator's file must already be written when the state
    // file shows the renamed session.
    const Json orchestrator = read_json(paths::orchestrator_path(project.path()));
    ASSERT_TRUE(orchestrator.is_object()) << paths::orchestrator_path(project.path());
    EXPECT_EQ(project.path().string(), orchestrator["project"]);
    ASSERT_EQ(2u, orchestrator["plan"].size()) << orchestrator;
    EXPECT_EQ("split the parser", orchestrator["plan"][0]["title"]);
    EXPECT_EQ("Done", orchestrator["plan"][0]["state"]);
    EXPECT_EQ("test the split", orchestrator["plan"][1]["title"]);
    EXPECT_EQ(1u, count_of(daemon.launcher().log(), kMigrated)) << daemon.launcher().log();
    // The daemon has to be down before the test rewrites the Orchestrator's file, or it could
    // still write over it.
    ASSERT_TRUE(daemon.launcher().stop());
  }

  // The next start finds a plain session: nothing migrates again, and the
  // Orchestrator's plan, emptied meanwhile, stays empty.
  Json emptied = read_json(paths::orchestrator_path(project.path()));
  // An emptied plan makes a second migration visible: the two old steps would come back.
  emptied["plan"] = Json::array();
  ASSERT_TRUE(versioned::save(paths::orchestrator_path(project.path()), 1, emptied));
  test_support::LiveDaemon daemon(VORO_BINARY, kPatience);
  std::optional<proto::SessionInfo> info = daemon.info(old.id);
  ASSERT_TRUE(info);
  EXPECT_EQ("Old orchestrator", info->name);
  EXPECT_EQ((std::vector<std::string>{"--model", "opus"}), info->agent.args);
  // The log still holds the line of the first start, so a count of one means the second start
  // added none.
  EXPECT_EQ(1u, count_of(daemon.launcher().log(), kMigrated)) << daemon.launcher().log();
  EXPECT_EQ(Json::array(), read_json(paths::orchestrator_path(project.path()))["plan"]);
}

}  // namespace
