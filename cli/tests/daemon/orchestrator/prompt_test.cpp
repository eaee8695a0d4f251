// What a turn is told about each session, read from its activity log.
#include <gtest/gtest.h>

#include "cli/daemon/limits/probe.h"
#include "cli/daemon/limits/table.h"
#include "cli/daemon/orchestrator/prompt.h"
#include "cli/daemon/orchestrator/turn_start.h"
#include "cli/daemon/runtime/state.h"
#include "core/times.h"
#include "tests/support/limits_fakes.h"
#include "tests/support/temp_home.h"

namespace orchestrator {
namespace {

TEST(SessionView, TypedTextsAreTheUsersPromptsAfterTheLastTurnTheNewestThree) {
  using proto::ActivityKind;
  const proto::Typist user = proto::Typist::User{};
  std::vector<proto::ActivityEntry> log = {
      {100, ActivityKind::Prompt{"before", user}},
      {200, ActivityKind::TurnDone{"first answer"}},
  };
  // Four prompts at 201 to 204 against a limit of three: "typed 1" must be the one that falls out.
  for (int i = 1; i <= 4; ++i) {
    log.push_back({static_cast<std::uint64_t>(200 + i), ActivityKind::Prompt{"typed " + std::to_string(i), user}});
  }
  // A prompt without a typist becomes the last request but is left out of the typed texts.
  log.push_back({300, ActivityKind::Prompt{"from a tool", std::nullopt}});
  // A turn that ended without text must not erase the answer of the turn before it.
  log.push_back({400, ActivityKind::TurnDone{std::nullopt}});
  // The 200 is the time of the last turn, which leaves out "before", typed at 100.
  const SessionView v = session_view(proto::SessionInfo{}, log, 200);
  EXPECT_EQ((std::vector<std::string>{"typed 2", "typed 3", "typed 4"}), v.typed);
  EXPECT_EQ("from a tool", v.last_request);
  EXPECT_EQ("first answer", v.last_answer);
}

// A turn's snapshot lists the windows of the daemon's limits table, here
// filled by a Claude Code probe reading its cached usage.
TEST(ProjectSnapshot, ListsTheWindowsOfTheLimitsTable) {
  test_support::TempHome home;
  const std::filesystem::path bin = home.path() / "bin";
  const auto cli = test_support::install_limits_fake(bin, "claude", "silence");
  const std::uint64_t now = times::now_ms();
  home.write(".claude.json", test_support::claude_json_fixture(now, "2026-12-29T17:30:00Z"));
  // The limits table is shared by the whole process. It gets its rows here, before store_result
  // files the probe's reading.
  limits::replace_table(limits::rows_from(std::nullopt, bin.string()));
  vorod::DaemonState state;
  limits::store_result(state, proto::AgentKind::Claude, limits::probe_claude(cli, {{"HOME", home.path().string()}}, 60'000));
  const std::string text = project_snapshot(state, TurnStart{home.path() / "shop", {}, 0}, 4, now);
  // The text is already built, so the shared table can be emptied here, ahead of the assertions
  // that might leave the test early.
  limits::replace_table({});
  const std::size_t block = text.find("## Usage limits\n");
  ASSERT_NE(std::string::npos, block) << text;
  // Cuts the text at the first blank line, so the checks below can't be met by words from another
  // block. Should no blank line follow, the count is larger than what remains and substr stops at
  // the end of the text.
  const std::string limits_block = text.substr(block, text.find("\n\n", block) - block);
  EXPECT_NE(std::string::npos, limits_block.find("- Claude Code (Max 20x): ")) << limits_block;
  EXPECT_NE(std::string::npos, limits_block.find("Session (5h)")) << limits_block;
  EXPECT_NE(std::string::npos, limits_block.find("96")) << limits_block;
  EXPECT_EQ(std::string::npos, limits_block.find("Not read yet")) << limits_block;
}

}  // namespace
}  // namespace orchestrator
