// The Store's saved registry answers and installed-skill records.
#include "core/market/files.h"

#include <gtest/gtest.h>

namespace {

TEST(MarketFiles, CachedRoundTripsAndNamesWhatIsMissing) {
  const market::Cached cached{1700000000000u, nlohmann::ordered_json::parse(R"({"servers": [], "a": 1})")};
  const std::string text = market::write_cached(cached);
  // Written compactly, with the body's keys in the order they were read: "servers" stays before
  // "a" because ordered_json does not sort.
  EXPECT_EQ(R"({"at":1700000000000,"body":{"servers":[],"a":1}})", text);
  const auto back = market::parse_cached(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(cached.at, back->at);
  EXPECT_EQ(cached.body, back->body);
  // The error has to name the missing key, quotes included, so the message shows which field was
  // absent. Repeated or negative "at" values are refused below.
  EXPECT_NE(std::string::npos, market::parse_cached(R"({"body": {}})").error().text().find("\"at\""));
  EXPECT_NE(std::string::npos, market::parse_cached(R"({"at": 1})").error().text().find("\"body\""));
  EXPECT_FALSE(market::parse_cached(R"({"at": 1, "at": 2, "body": null})"));
  EXPECT_FALSE(market::parse_cached(R"({"at": -1, "body": null})"));
}

TEST(MarketFiles, SkillRecords) {
  // A missing project and a null one both read as no project; only a string gives a path.
  const auto read = market::read_skill_records(R"([
    {"id": "skill/a", "sha256": "00", "files": ["/h/a/SKILL.md"]},
    {"id": "skill/b", "sha256": "11", "files": [], "project": null},
    {"id": "skill/c", "sha256": "22", "files": [], "project": "/p"}])");
  ASSERT_TRUE(read);
  ASSERT_EQ(3u, read->size());
  EXPECT_FALSE((*read)[0].project);
  EXPECT_FALSE((*read)[1].project);
  EXPECT_EQ("/p", (*read)[2].project->native());
  const auto written = market::write_skill_records(*read);
  ASSERT_TRUE(written);
  EXPECT_EQ(*read->begin()->files.begin(), (*market::read_skill_records(*written))[0].files[0]);
  // An absent project is written out as null rather than left out, so a record's form changes once
  // it is read and saved.
  EXPECT_NE(std::string::npos, written->find("\"project\": null"));
  EXPECT_FALSE(market::read_skill_records(R"([{"id": "skill/a", "files": []}])"));
  // The byte 0xff never occurs in valid UTF-8, which JSON text requires, so writing this path must
  // return a failure.
  EXPECT_FALSE(market::write_skill_records({market::SkillRecord{"s", "d", {"/bad\xff"}, std::nullopt}}));
}

}  // namespace
