// market/installed.json read and written whole, and changed under one lock.
#include "core/market/installed.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_home.h"

namespace {

TEST(InstalledSkills, MissingOrDamagedFilesReadAsNothing) {
  test_support::TempHome home;
  EXPECT_TRUE(market::load_installed().empty());
  // One record without its files makes the whole list read as empty. Loading gives the same result
  // for a missing file, a damaged one and a true empty list.
  home.write("market/installed.json", R"([{"id": "skill/a", "sha256": "d"}])");  // no files
  EXPECT_TRUE(market::load_installed().empty());
  home.write("market/installed.json", "[]");
  EXPECT_TRUE(market::load_installed().empty());
  home.write("market/installed.json", R"([{"id": "skill/a", "sha256": "d", "files": ["/f"]}])");
  ASSERT_EQ(market::load_installed().size(), 1u);
  ASSERT_TRUE(market::save_installed(market::load_installed()));
  const nlohmann::ordered_json written = nlohmann::ordered_json::parse(home.read("market/installed.json"));
  EXPECT_EQ(written.dump(), R"([{"id":"skill/a","sha256":"d","files":["/f"],"project":null}])");
}

// Two writers at once each add their records; none is lost.
TEST(InstalledSkills, ConcurrentChangesKeepEveryRecord) {
  test_support::TempHome home;
  // Returns void because ASSERT_TRUE leaves the function with a plain return. The letter and the
  // counter make all 80 names distinct.
  auto writer = [](char who) {
    for (int i = 0; i < 40; ++i) {
      // The record is added inside the callback, to the list handed in under the lock. Loading and
      // saving separately would let one thread write back a list that lacks the other's latest
      // record, and the total would fall below 40 + 40.
      ASSERT_TRUE(market::update_installed([&](std::vector<market::SkillRecord>& records) -> Result<bool> {
        records.push_back({std::string("skill/") + who + std::to_string(i), "d", {"/f"}, std::nullopt});
        return true;
      }));
    }
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  EXPECT_EQ(market::load_installed().size(), 80u);
}

}  // namespace
