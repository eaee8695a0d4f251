#include "core/usage/codex_files.h"

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

TEST(CodexSessionFiles, OnlyRolloutJsonlFilesWithTheirTimes) {
  test_support::TempDir day("voro-codex");
  const fs::path kept = day.write("rollout-2025.jsonl", "{}\n");
  day.write("rollout-2025.json", "{}\n");
  day.write("notes.jsonl", "{}\n");
  fs::create_symlink(day.path() / "gone.jsonl", day.path() / "rollout-dangling.jsonl");
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(5);
  fs::last_write_time(kept, when);
  const std::vector<usage::SessionFile> found =
      usage::codex_session_files({day.path(), day.path() / "missing"});
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(kept, found[0].second);
  EXPECT_EQ(when, found[0].first);
}

TEST(CodexSessionFiles, ALinkCountsWithItsTargetsTime) {
  test_support::TempDir day("voro-codex");
  const fs::path target = day.write("kept/real.jsonl", "{}\n");
  fs::create_symlink(target, day.path() / "rollout-link.jsonl");
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(9);
  fs::last_write_time(target, when);
  const std::vector<usage::SessionFile> found = usage::codex_session_files({day.path()});
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(when, found[0].first);
}

}  // namespace
