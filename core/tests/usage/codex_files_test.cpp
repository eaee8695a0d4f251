/*
 * Checks how session files are picked out of day folders and which time each one carries. The
 * listing and the single lookup both give a pair, time first and path second. Each test sets a
 * file's time hours into the past, so the time of a link made just now could not pass for that of
 * its target.
 */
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
  // The link's name fits the rollout pattern, so only its absent target can keep it out of the
  // result.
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

namespace {

TEST(LimitsModifiedTime, ALinkGivesItsTargetsTimeWithItsOwnPath) {
  test_support::TempDir day("voro-codex");
  const std::filesystem::path target = day.write("real.jsonl", "{}\n");
  const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(3);
  std::filesystem::last_write_time(target, when);
  std::filesystem::create_symlink(target, day.path() / "link.jsonl");
  std::filesystem::create_symlink(day.path() / "gone.jsonl", day.path() / "dangling.jsonl");
  const std::optional<usage::SessionFile> linked = limits::modified_time(day.path() / "link.jsonl");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->first, when);
  // The time comes from the target, but the path stays the one asked for, not the resolved one.
  EXPECT_EQ(linked->second, day.path() / "link.jsonl");
  EXPECT_FALSE(limits::modified_time(day.path() / "dangling.jsonl"));
  EXPECT_FALSE(limits::modified_time(day.path() / "missing.jsonl"));
}

}  // namespace
