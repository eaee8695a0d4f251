/*
 * Pins how the saved awake state goes to awake.json and comes back: the exact text and key order,
 * a round trip on disk, files that are refused, and the defaults for missing keys. Each test that
 * touches the disk makes its own TempDir, so one test's files never reach another. load_saved
 * answers in two layers: a Result that fails when the file can't be read as saved state, and
 * inside it an optional that is empty when there is no file.
 */
#include "core/awake/saved.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_home.h"

namespace awake {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  // directory_iterator gives entries in no set order, so the names are sorted before they are
  // compared with a written-out list.
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AwakeSaved, WritesTheFileAsDocumented) {
  // mode, battery, keep_screen and holds are left alone, so the expected text also pins their
  // defaults, and that an empty list is still written.
  Saved s;
  s.temp = AwakeTemp{AwakeEnd::QueueEmpty{}, 1735689600000};
  s.for_routines = true;
  s.last_sleep = SleepEpisode{1735689000000, 1735689300000, SleepCause::Idle{}, 2, 0};
  EXPECT_EQ(saved_text(s), R"({
  "mode": "Agents",
  "temp": {
    "end": "QueueEmpty",
    "since": 1735689600000
  },
  "battery": "Down20",
  "keep_screen": false,
  "for_routines": true,
  "holds": [],
  "last_sleep": {
    "at": 1735689000000,
    "woke": 1735689300000,
    "cause": "Idle",
    "working": 2,
    "terminals": 0
  },
  "version": 1
})");
}

TEST(AwakeSaved, HoldKeysInOrder) {
  Hold h;
  // The fields are set in another order than they are written, so the key order comes from
  // write_hold. ordered_json keeps keys as inserted; a plain json object would sort them.
  h.since = 5;
  h.end = AwakeEnd::At{9};
  h.label = "Nightly build";
  h.id = 3;
  nlohmann::ordered_json out;
  ASSERT_TRUE(write_hold(h, out));
  EXPECT_EQ(out.dump(), R"({"id":3,"owner":null,"label":"Nightly build","end":{"At":9},"since":5})");
}

TEST(AwakeSaved, RoundTripsThroughTheFile) {
  test_support::TempDir dir;
  const fs::path file = dir.path() / "awake.json";
  Saved s;
  s.mode = AwakeMode::Never;
  s.battery = BatteryRule::AcOnly;
  Hold owned;
  owned.id = 7;
  owned.owner = proto::SessionId{};
  owned.label = "review";
  owned.end = AwakeEnd::SessionsIdle{{proto::SessionId{}}};
  s.holds = {owned};
  ASSERT_TRUE(save_saved(file, s));
  Result<std::optional<Saved>> back = load_saved(file);
  ASSERT_TRUE(back) << back.error().text();
  ASSERT_TRUE(*back);
  EXPECT_EQ(**back, s);
  EXPECT_EQ(next_hold_id((*back)->holds), 8u);
}

TEST(AwakeSaved, LoadingTable) {
  struct Case {
    const char* name;
    const char* text;
    bool reads;
    std::vector<std::string> files;  // what the folder holds afterwards (".bad-" shortened)
    const char* cause = "";          // part of the error's text
  };
  // A missing or newer version is still read, and a second file named for that version appears
  // beside it; no version counts as 0, hence v0.bak. A refused file leaves just the .bad- name
  // behind, with awake.json gone.
  const Case cases[] = {
      {"no version", "{}", true, {"awake.json", "awake.json.v0.bak"}},
      {"a newer version", R"({"mode":"Always","version":2})", true, {"awake.json", "awake.json.v2.bak"}},
      {"the version as a string", R"({"version":"1"})", false, {"awake.json.bad-"}},
      {"a hold without id", R"({"holds":[{"label":"x","end":"QueueEmpty","since":1}],"version":1})", false,
       {"awake.json.bad-"}},
      {"holds not an array", R"({"holds":{},"version":1})", false, {"awake.json.bad-"}},
      {"not JSON", "{", false, {"awake.json.bad-"}},
      // The JSON library alone would keep the last "mode" and lose the first.
      {"a key given twice", R"({"mode":"Never","mode":"Always","version":1})", false, {"awake.json.bad-"},
       "duplicate field `mode`"},
      {"a hold's key given twice",
       R"({"holds":[{"id":1,"label":"a","label":"b","end":"QueueEmpty","since":1}],"version":1})", false,
       {"awake.json.bad-"}, "duplicate field `label`"},
      {"the version given twice", R"({"version":1,"version":1})", false, {"awake.json.bad-"}, "duplicate field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const fs::path file = dir.write("awake.json", c.text);
    Result<std::optional<Saved>> got = load_saved(file);
    EXPECT_EQ(bool(got), c.reads);
    if (!got) {
      EXPECT_NE(got.error().text().find(" is unreadable, kept at "), std::string::npos);
      // Rows without a cause hold an empty string, which find locates at position 0, so the check
      // passes for them.
      EXPECT_NE(got.error().text().find(c.cause), std::string::npos) << got.error().text();
    }
    std::vector<std::string> names = names_in(dir.path());
    // Cutting at + 5 keeps the five characters of ".bad-" and drops whatever follows them.
    for (std::string& n : names)
      if (auto at = n.find(".bad-"); at != std::string::npos) n.resize(at + 5);
    EXPECT_EQ(names, c.files);
  }
}

TEST(AwakeSaved, MissingKeysReadAsDefaults) {
  test_support::TempDir dir;
  const fs::path file = dir.write("awake.json", R"({
    "holds": [{"id": 3, "label": "a", "end": {"At": 10}, "since": 1}, {"id": 7, "label": "b", "end": "QueueEmpty", "since": 2}],
    "last_sleep": {"at": 1, "cause": {"Battery": 12}, "working": 2},
    "unknown": true,
    "version": 1
  })");
  Result<std::optional<Saved>> got = load_saved(file);
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_TRUE(*got);
  const Saved& s = **got;
  EXPECT_EQ(s.mode, AwakeMode::Agents);
  EXPECT_EQ(s.battery, BatteryRule::Down20);
  EXPECT_FALSE(s.temp);
  EXPECT_FALSE(s.holds[0].owner);
  // Ids 3 and 7 give 8, the highest plus one; gaps are not filled.
  EXPECT_EQ(next_hold_id(s.holds), 8u);
  ASSERT_TRUE(s.last_sleep);
  EXPECT_FALSE(s.last_sleep->woke);
  EXPECT_EQ(s.last_sleep->terminals, 0u);
  EXPECT_EQ(next_hold_id({}), 1u);
  // A file that does not exist is no error: the single * opens the Result, and the optional inside
  // is empty.
  EXPECT_FALSE(*load_saved(dir.path() / "none.json"));
}

}  // namespace
}  // namespace awake
