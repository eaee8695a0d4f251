#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/central/conversions.h"
#include "tests/support/temp_home.h"

namespace {

TEST(central_conversions, EditPairs) {
  const auto input = nlohmann::json::parse(R"({"edits": [{"old_string": "a", "new_string": "b"}, {"old_string": 3}, 7]})");
  const std::vector<std::pair<std::string, std::string>> want{{"a", "b"}, {"", ""}, {"", ""}};
  EXPECT_EQ(want, chat::edit_pairs(input));
  EXPECT_TRUE(chat::edit_pairs(nlohmann::json::parse(R"({"file": "x"})")).empty());
}

TEST(central_conversions, VersionsAndSlugs) {
  EXPECT_EQ("", shipyard::leading_version("v1.2"));
  EXPECT_EQ("1.2.3", shipyard::leading_version("1.2.3 (build 7)"));
  EXPECT_EQ("mac-mini--2-", machines::dash_slug("Mac Mini (2)"));
  EXPECT_EQ("caf-", machines::dash_slug("Caf\u00e9"));
}

TEST(central_conversions, NoteDistinctKeepsTheFirstTwenty) {
  std::vector<std::string> seen;
  device::NameSample sample;
  for (int i = 0; i < 25; ++i) device::note_distinct("n" + std::to_string(i), seen, sample);
  for (int i = 0; i < 5; ++i) device::note_distinct("n" + std::to_string(i), seen, sample);
  EXPECT_EQ(25u, sample.count);
  ASSERT_EQ(20u, sample.names.size());
  EXPECT_EQ("n19", sample.names.back());
}

TEST(central_conversions, Headers) {
  using Header = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ((Header{{"X-Trace", "abc"}}), http::header_from_line("X-Trace:  abc "));
  EXPECT_EQ(std::nullopt, http::header_from_line("no colon"));
  EXPECT_EQ((Header{{"", "v"}}), http::header_from_line(": v"));
  EXPECT_EQ((Header{{"A", "b: c"}}), http::header_from_json(nlohmann::json("A: b: c")));
  EXPECT_EQ(std::nullopt, http::header_from_json(nlohmann::json(3)));
}

TEST(central_conversions, DirEntryStamp) {
  test_support::TempDir dir;
  const auto path = dir.path() / "tool.sh";
  std::ofstream(path) << "echo hi\n";
  const auto stamp = tools::dir_entry_stamp(std::filesystem::directory_entry(path));
  ASSERT_TRUE(stamp);
  EXPECT_EQ("tool.sh", stamp->name);
  EXPECT_EQ(8u, stamp->stamp & 0xFFFFFFFFFFu);
  EXPECT_GT(stamp->modified_ns, 0u);
  EXPECT_EQ(std::nullopt, tools::dir_entry_stamp(std::filesystem::directory_entry(dir.path() / "gone")));
}

}  // namespace
