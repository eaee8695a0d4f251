// Usage rows through a real daemon: transcripts of Claude Code and Codex in
// a scratch home, asked for with the test client.
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/usage/scan.h"
#include "cli/tests/voro_run.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads a fixture and puts the given day in place of each @DAY@. The search starts over from the
// beginning each time and ends because a day text such as 2025-06-01 holds no marker; 5 is the
// marker's length.
std::string fixture(const std::string& name, const std::string& day) {
  std::ifstream in(fs::path(VORO_SOURCE_DIR) / "cli/tests/fixtures/usage" / name);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t at; (at = text.find("@DAY@")) != std::string::npos;) text.replace(at, 5, day);
  return text;
}

void set_modified(const fs::path& file, std::chrono::system_clock::time_point at) {
  fs::last_write_time(file, fs::file_time_type::clock::from_sys(at));
}

class UsageLive : public ::testing::Test {
 protected:
  UsageLive() {
    test_support::become_terminal_user();
    // The fixtures' days are the test's own (two days back, UTC), so the
    // daemon's floor of 396 days never hides them.
    day = usage::format_day(usage::today() - 2);
    const fs::path first = user_home.write(".claude/projects/-app/first.jsonl", fixture("claude-first.jsonl", day));
    const fs::path resumed =
        user_home.write(".claude/projects/-app/resumed.jsonl", fixture("claude-resumed.jsonl", day));
    user_home.write(".codex/sessions/2026/01/01/rollout-1.jsonl", fixture("rollout-codex.jsonl", day));
    const auto now = std::chrono::system_clock::now();
    // An hour apart, so that which Claude transcript is the older one does not hang on how fast
    // the two were written.
    set_modified(first, now - 2h);
    set_modified(resumed, now - 1h);
    // Started last: by now the transcripts, their times and the environment it inherits are in
    // place. The optional holds the start back until here.
    daemon.emplace(VORO_BINARY);
  }
  // Stops the daemon while the folders and variables it was started with still exist, since the
  // members are destroyed after this body.
  ~UsageLive() override { daemon.reset(); }

  // Parses the client's output as one JSON value per line. Text after the last newline is not
  // read, and a failed run is reported while the rows found are still returned.
  std::vector<nlohmann::json> rows(const std::string& since) {
    voro_run::Ran ran = voro_run::dev({"usage-days", since});
    EXPECT_EQ(0, ran.code) << ran.err;
    std::vector<nlohmann::json> out;
    std::size_t start = 0;
    for (std::size_t end; (end = ran.out.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(nlohmann::json::parse(ran.out.substr(start, end - start)));
    return out;
  }

  // Members are built in this order and before the constructor's body: user_home must exist before
  // HOME is pointed at it, and the variables must be set before the daemon starts.
  test_support::TempHome home;
  test_support::TempDir user_home{"voro-user"};
  test_support::ScopedEnv home_variable{"HOME", user_home.path().string()};
  test_support::ScopedEnv tz{"TZ", "UTC"};
  test_support::ScopedEnv claude_dir{"CLAUDE_CONFIG_DIR", ""};
  test_support::ScopedEnv codex_home{"CODEX_HOME", std::nullopt};
  std::string day;
  std::optional<test_support::LiveDaemon> daemon;
};

TEST_F(UsageLive, AnswersTheRowsOfTheTranscripts) {
  const std::vector<nlohmann::json> got = rows("2025-06-01");
  ASSERT_EQ(2u, got.size());
  const nlohmann::json claude = {{"day", day},
                                 {"cli", "claude"},
                                 {"model", "claude-sonnet-4-5"},
                                 {"project", "app"},
                                 {"sessions", 2},
                                 {"turns", 2},
                                 {"active_minutes", 2},
                                 {"input_tokens", 16},
                                 {"output_tokens", 110},
                                 {"cache_read_tokens", 1000},
                                 {"cache_write_tokens", 50}};
  const nlohmann::json codex = {{"day", day},
                                {"cli", "codex"},
                                {"model", "gpt-5-codex"},
                                {"project", "api"},
                                {"sessions", 1},
                                {"turns", 1},
                                {"active_minutes", 0},
                                {"input_tokens", 2000},
                                {"output_tokens", 200},
                                {"cache_read_tokens", 1000},
                                {"cache_write_tokens", 0}};
  EXPECT_EQ(claude, got[0]);
  EXPECT_EQ(codex, got[1]);
  EXPECT_EQ(0600u, static_cast<unsigned>(fs::status(home.path() / "usage-cache.bin").permissions() & fs::perms::all));

  EXPECT_TRUE(rows(usage::format_day(usage::today() + 1)).empty());
}

// The text has the right shape, but February 2024 ends on the 29th: the day must exist, not just
// look like one.
TEST_F(UsageLive, RefusesABadDay) {
  voro_run::Ran ran = voro_run::dev({"usage-days", "2024-02-30"});
  EXPECT_NE(0, ran.code);
  EXPECT_NE(std::string::npos, ran.err.find("Invalid day: it is YYYY-MM-DD.")) << ran.err;
}

TEST_F(UsageLive, ReachesBack396DaysAtMost) {
  const std::string floor = usage::format_day(usage::today() - 396);
  const std::string before = usage::format_day(usage::today() - 397);
  const std::string line = R"({"type":"assistant","timestamp":"@T12:00:00Z","message":{"id":"@","usage":{"output_tokens":1}}})";
  std::string text;
  for (const std::string& d : {before, floor}) {
    // Each replacement takes the first @ left: the timestamp's, then the id's. The two replies so
    // get different ids and cannot count as one.
    std::string l = line;
    l.replace(l.find('@'), 1, d);
    l.replace(l.find('@'), 1, d);
    text += l + "\n";
  }
  // Written with the daemon already running, so the request itself must find it.
  user_home.write(".claude/projects/-old/old.jsonl", text);
  std::vector<std::string> days;
  for (const nlohmann::json& row : rows(usage::format_day(usage::today() - 400))) days.push_back(row["day"]);
  // The day 397 back is gone though the request asks from 400 back. The two later rows are the
  // Claude and Codex ones of the fixtures.
  EXPECT_EQ((std::vector<std::string>{floor, day, day}), days);
}

}  // namespace
