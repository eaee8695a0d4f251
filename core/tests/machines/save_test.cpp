// Writing the machines list: its exact text, its mode, a home made on the
// way, and a damaged list kept aside rather than lost to a save.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/machines/list.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Matches by prefix alone, because the rest of a kept copy's name is not fixed by these tests. The
// iterator throws when dir does not exist, so call this only once the home has been made.
std::vector<fs::path> set_aside(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("machines.json.bad-")) out.push_back(e.path());
  }
  return out;
}

TEST(MachinesSave, WritesTheListPrettyInOrderWithNullsAndReadsBack) {
  test_support::TempHome home;
  machines::Machine full{"m1", "studio", "me@studio", "/run/voro.sock", "arm64", 1700000000000, "ab12"};
  machines::Machine bare{"m2", "box", "box", std::nullopt, std::nullopt, 5, std::nullopt};
  ASSERT_TRUE(machines::save({full, bare}));
  // The whole text is compared, so key order, the two-space indent and the missing final newline
  // are all part of the format. An absent optional is written as null and its key stays.
  EXPECT_EQ(
      "[\n"
      "  {\n"
      "    \"id\": \"m1\",\n"
      "    \"name\": \"studio\",\n"
      "    \"ssh\": \"me@studio\",\n"
      "    \"remote_socket\": \"/run/voro.sock\",\n"
      "    \"arch\": \"arm64\",\n"
      "    \"added_at\": 1700000000000,\n"
      "    \"endpoint\": \"ab12\"\n"
      "  },\n"
      "  {\n"
      "    \"id\": \"m2\",\n"
      "    \"name\": \"box\",\n"
      "    \"ssh\": \"box\",\n"
      "    \"remote_socket\": null,\n"
      "    \"arch\": null,\n"
      "    \"added_at\": 5,\n"
      "    \"endpoint\": null\n"
      "  }\n"
      "]",
      home.read("machines.json"));
  const auto back = machines::load_machines();
  ASSERT_EQ(2u, back.size());
  EXPECT_EQ("arm64", back[0].arch.value_or(""));
  EXPECT_FALSE(back[1].arch);
  // Masking with 0777 drops the file-type bits that stat puts in st_mode, leaving only the
  // permissions. 0600 means that the owner alone can read or write the list.
  struct stat st {};
  ASSERT_EQ(0, ::stat((home.path() / "machines.json").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_FALSE(fs::exists(home.path() / "machines.json.tmp"));
}

TEST(MachinesSave, AnEmptyListIsTwoBracketsAndAMissingHomeIsMade) {
  test_support::TempDir root("voro-machines");
  // Two levels are missing below the temporary root, so save has to create the parents too, not
  // just the last folder.
  const fs::path home = root.path() / "not" / "yet";
  test_support::ScopedEnv env("VORO_HOME", home.string());
  ASSERT_TRUE(machines::save({}));
  EXPECT_EQ("[]", root.read("not/yet/machines.json"));
  EXPECT_TRUE(set_aside(home).empty());
}

TEST(MachinesSave, ADamagedListIsKeptAsideBeforeItIsReplaced) {
  struct Case {
    const char* what;
    std::string text;
    bool kept;
  };
  // The second and third texts are valid JSON that is still no list of machines, so parsing alone
  // does not make a list sound. The last one is readable and empty, and must leave no copy behind.
  const std::vector<Case> cases = {
      {"not JSON", "{oops", true},
      {"not a list", "{\"id\": \"m1\"}", true},
      {"a list of something else", "[1, 2]", true},
      {"a sound list", "[]", false},
  };
  for (const Case& c : cases) {
    test_support::TempHome home;
    home.write("machines.json", c.text);
    // All four texts load as empty, so a caller cannot tell damage from an empty list by the
    // result. The kept copy is the only sign of it.
    EXPECT_TRUE(machines::load_machines().empty()) << c.what;
    ASSERT_TRUE(machines::save({{"m9", "new", "new", std::nullopt, std::nullopt, 1, std::nullopt}})) << c.what;
    const auto aside = set_aside(home.path());
    if (c.kept) {
      ASSERT_EQ(1u, aside.size()) << c.what;
      // The copy must hold the damaged text byte for byte, since it is all that is left to recover
      // from.
      EXPECT_EQ(c.text, home.read(aside[0].filename())) << c.what;
    } else {
      EXPECT_TRUE(aside.empty()) << c.what;
    }
    ASSERT_EQ(1u, machines::load_machines().size()) << c.what;
  }
}

TEST(MachinesSave, AFolderInThePlaceOfTheListFailsAndStays) {
  test_support::TempHome home;
  // The inner folder makes machines.json a non-empty directory. Save must report failure and leave
  // it in place with its contents.
  fs::create_directories(home.path() / "machines.json" / "inside");
  EXPECT_FALSE(machines::save({}));
  EXPECT_TRUE(fs::is_directory(home.path() / "machines.json" / "inside"));
}

}  // namespace
