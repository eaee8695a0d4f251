/*
 * Checks the activity log of a session by writing and reading it in a temporary home. Appending
 * adds one JSON object per line to a file in the session's folder, and reading returns the parsed
 * entries from a given time on. Each test creates its own home before the first call, because the
 * log's path resolves inside it.
 */
#include "cli/daemon/session/activity.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

constexpr const char kId[] = "01234567-89ab-cdef-fedc-ba9876543210";

std::string entry(std::uint64_t at) { return R"({"at":)" + std::to_string(at) + R"(,"kind":"Started"})"; }

std::vector<std::uint64_t> times(const std::vector<nlohmann::ordered_json>& entries) {
  std::vector<std::uint64_t> out;
  for (const auto& e : entries) out.push_back(e["at"].get<std::uint64_t>());
  return out;
}

TEST(ActivityFile, FirstEntryCreatesFolderAndFile) {
  test_support::TempHome home;
  activity::append_file(kId, entry(5));
  EXPECT_EQ(entry(5) + "\n", home.read(std::string("sessions/") + kId + "/activity.jsonl"));
}

TEST(ActivityFile, KeepsEveryEntryInOrder) {
  test_support::TempHome home;
  for (std::uint64_t at = 1; at <= 1000; ++at) activity::append_file(kId, entry(at));
  auto all = activity::read_file(kId, 0);
  ASSERT_EQ(1000u, all.size());
  EXPECT_EQ(1u, all.front()["at"]);
  EXPECT_EQ(1000u, all.back()["at"]);
  // The ordered JSON type keeps the keys as read and dump() adds no spaces, so the entry matches
  // its text exactly.
  EXPECT_EQ(entry(1000), all.back().dump());
}

TEST(ActivityFile, ReadSkipsBrokenLinesAndOlderEntries) {
  test_support::TempHome home;
  // Three lines must be passed over: one that is not JSON, one without a time, and a last one cut
  // off mid-entry.
  home.write(std::string("sessions/") + kId + "/activity.jsonl",
             entry(10) + "\nnot json\n" + entry(20) + "\n" + R"({"kind":"Started"})" + "\n" + entry(30) +
                 "\n" + R"({"at":40,"ki)");
  EXPECT_EQ((std::vector<std::uint64_t>{10, 20, 30}), times(activity::read_file(kId, 0)));
  // The bound is inclusive: 20 keeps the entry at 20, while 31 is past the newest.
  EXPECT_EQ((std::vector<std::uint64_t>{20, 30}), times(activity::read_file(kId, 20)));
  EXPECT_TRUE(activity::read_file(kId, 31).empty());
}

TEST(ActivityFile, MissingLogReadsEmpty) {
  test_support::TempHome home;
  EXPECT_TRUE(activity::read_file(kId, 0).empty());
}

TEST(ActivityFile, WriteFailureIsSwallowed) {
  test_support::TempHome home;
  // A file where the session folder should be.
  home.write("sessions", "");
  // The folder cannot be created under a plain file; the call must still return normally.
  activity::append_file(kId, entry(1));
  EXPECT_TRUE(activity::read_file(kId, 0).empty());
}

}  // namespace
