// consults.json: what the daemon loads, keeps aside and writes back.
#include "cli/daemon/consult/store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// The tests dereference what SessionId::parse returns for these two without a check, so both must
// stay ids that it can parse.
const std::string kA = "11111111-1111-4111-8111-111111111111";
const std::string kB = "22222222-2222-4222-8222-222222222222";
// A fixed time handed to with_pending, so that the age of a record never depends on the wall
// clock.
constexpr std::uint64_t kNow = 1'800'000'000'000;

// The question is pasted into the JSON unescaped, so a quote or backslash in it would break the
// file under test.
std::string entry(const std::string& question, std::uint64_t at) {
  return R"({"from":")" + kA + R"(","to":")" + kB + R"(","question":")" + question + R"(","request":"r )" + question +
         R"(","at":)" + std::to_string(at) + "}";
}

// Files set aside get a name that is known only up to its start, so tests find them by prefix. The
// order of a directory listing is unspecified; index the result only after checking that it holds
// one path.
std::vector<fs::path> named(const fs::path& home, const std::string& start) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(home)) {
    if (e.path().filename().string().starts_with(start)) out.push_back(e.path());
  }
  return out;
}

class Store : public ::testing::Test {
 protected:
  // The loaded list outlives a single with_pending call. Without this, a test would see the list
  // of the test before it instead of reading the file in its own home.
  void SetUp() override { consult::forget_loaded(); }
  void TearDown() override { consult::forget_loaded(); }

  // One use of the list that changes nothing; the list it saw.
  std::vector<consult::Pending> look(std::uint64_t now = kNow) {
    std::vector<consult::Pending> seen;
    // The list is only reached inside the callback, so it is copied out. The call still loads the
    // file, with the backups and dropping of old records which that brings.
    consult::with_pending(now, [&](std::vector<consult::Pending>& list) { seen = list; });
    return seen;
  }
  std::string file() { return home_.read("consults.json"); }

  test_support::TempHome home_;
};

TEST_F(Store, NoFileStartsEmptyAndIsWrittenOnlyOnceTheListChanges) {
  EXPECT_TRUE(look().empty());
  EXPECT_FALSE(fs::exists(home_.path() / "consults.json"));
  consult::with_pending(kNow, [](std::vector<consult::Pending>& list) {
    list.push_back({*proto::SessionId::parse(kA), *proto::SessionId::parse(kB), "q", "r", kNow});
  });
  // The whole text is compared: two-space indent, no newline at the end, and fields in this order.
  // A default nlohmann::json object would sort its keys and put "at" first.
  EXPECT_EQ(file(), "{\n  \"pending\": [\n    {\n      \"from\": \"" + kA + "\",\n      \"to\": \"" + kB +
                        "\",\n      \"question\": \"q\",\n      \"request\": \"r\",\n      \"at\": " +
                        std::to_string(kNow) + "\n    }\n  ],\n  \"version\": 1\n}");
  // Uses that change nothing write nothing.
  fs::remove(home_.path() / "consults.json");
  // The list still holds one record in memory, so a write on an unchanged list would bring the
  // removed file back.
  look();
  look();
  EXPECT_FALSE(fs::exists(home_.path() / "consults.json"));
}

TEST_F(Store, AnUnreadableEntryIsSkippedAndTheFileCopiedAside) {
  // Valid JSON that lacks only "at", so the fault lies in one entry and not in the file as a
  // whole.
  std::string missing_at = R"({"from":")" + kA + R"(","to":")" + kB + R"(","question":"x","request":"y"})";
  home_.write("consults.json", "{\"pending\":[" + entry("kept", kNow) + "," + missing_at + "],\"version\":1}");
  std::vector<consult::Pending> list = look();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].question, "kept");
  EXPECT_EQ(named(home_.path(), "consults.json.bad-").size(), 1u);
  // The next change writes the one readable entry.
  consult::with_pending(kNow, [](std::vector<consult::Pending>& l) { l[0].request = "changed"; });
  nlohmann::json saved = nlohmann::json::parse(file());
  EXPECT_EQ(saved["pending"].size(), 1u);
}

TEST_F(Store, OlderAndNewerVersionsAreKeptBesideAndRead) {
  // A file without a version counts as version 0. The second text also has a key that version 1
  // does not write.
  for (const auto& [text, backup] : std::vector<std::pair<std::string, std::string>>{
           {"{\"pending\":[" + entry("v0", kNow) + "]}", "consults.json.v0.bak"},
           {"{\"pending\":[" + entry("v3", kNow) + "],\"later\":true,\"version\":3}", "consults.json.v3.bak"}}) {
    consult::forget_loaded();
    home_.write("consults.json", text);
    std::vector<consult::Pending> list = look();
    ASSERT_EQ(list.size(), 1u) << text;
    // The backup equals the original text byte for byte, so "later" survives there whatever a
    // later write does.
    EXPECT_EQ(home_.read(backup), text);
  }
}

TEST_F(Store, ABrokenFileIsMovedAsideAndTheListStartsEmpty) {
  // In turn: a version that is a string, a negative version, text that is no JSON, and no
  // "pending" list. Only a missing version is accepted, as the v0 case above shows.
  for (const std::string& text : {std::string("{\"pending\":[],\"version\":\"1\"}"),
                                  std::string("{\"pending\":[],\"version\":-1}"), std::string("{not json"),
                                  std::string("{\"version\":1}")}) {
    consult::forget_loaded();
    // Clears what the previous round set aside, so that the count of one below belongs to this
    // text.
    for (const fs::path& p : named(home_.path(), "consults.json.bad-")) fs::remove(p);
    home_.write("consults.json", text);
    EXPECT_TRUE(look().empty()) << text;
    EXPECT_FALSE(fs::exists(home_.path() / "consults.json")) << text;
    ASSERT_EQ(named(home_.path(), "consults.json.bad-").size(), 1u) << text;
    EXPECT_EQ(home_.read(named(home_.path(), "consults.json.bad-")[0].filename()), text);
  }
}

TEST_F(Store, AFileThatCannotBeReadIsSetAsideBeforeAnythingIsWritten) {
  // A folder in the file's place cannot be read as a file.
  fs::create_directories(home_.path() / "consults.json");
  home_.write("consults.json/inside", "kept");
  // The first use is already a change, so loading and writing happen in one call. The folder has
  // to be moved away before the write, which needs its name.
  consult::with_pending(kNow, [](std::vector<consult::Pending>& list) {
    list.push_back({*proto::SessionId::parse(kA), *proto::SessionId::parse(kB), "q", "r", kNow});
  });
  std::vector<fs::path> aside = named(home_.path(), "consults.json.bad-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(home_.read(aside[0].filename() / "inside"), "kept");
  EXPECT_TRUE(nlohmann::json::parse(file())["pending"].size() == 1);
}

TEST_F(Store, ADayOldRecordIsDroppedAndOneAMillisecondYoungerKept) {
  // Ages are kMaxAge, kMaxAge - 1 and -5 ms. The last matters because the times are unsigned: a
  // plain kNow - at would wrap to a huge age and drop the record.
  home_.write("consults.json", "{\"pending\":[" + entry("old", kNow - consult::kMaxAge) + "," +
                                   entry("young", kNow - consult::kMaxAge + 1) + "," + entry("future", kNow + 5) +
                                   "],\"version\":1}");
  std::vector<consult::Pending> list = look();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].question, "young");
  EXPECT_EQ(list[1].question, "future");
  // Dropping alone is a change: the file follows.
  EXPECT_EQ(nlohmann::json::parse(file())["pending"].size(), 2u);
}

}  // namespace
