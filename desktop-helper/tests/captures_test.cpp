// The captures folder's pruning and names, capture destinations, marks and
// the self-check run as a user runs it.
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "desktop-helper/annotate.h"
#include "desktop-helper/captures.h"
#include "desktop-helper/tests/helper_run.h"
#include "tests/support/temp_home.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(Captures, PruningTakesOnlyOldRealDayFolders) {
  // Day names are local: pin the zone the moments below are read in.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  test_support::TempDir dir("voro-captures");
  const fs::path root = dir.path() / "capturas";
  for (const char* name : {"2026-10-05", "2026-10-06", "2026-10-20", "notas", "2026-1-01", "2020-01-01.png"}) {
    fs::create_directories(root / name);
  }
  dir.write("capturas/2026-10-05/0907-42.png", "x");
  // A link named like an old day leads outside: neither it nor its target goes.
  fs::create_directories(dir.path() / "elsewhere");
  dir.write("elsewhere/keep.txt", "keep");
  fs::create_directory_symlink(dir.path() / "elsewhere", root / "2026-09-01");
  captures::prune(root, captures::Clock::from_time_t(1792497600));  // 2026-10-20T12:00:00Z
  EXPECT_FALSE(fs::exists(root / "2026-10-05"));
  for (const char* name : {"2026-10-06", "2026-10-20", "notas", "2026-1-01", "2020-01-01.png"}) {
    EXPECT_TRUE(fs::exists(root / name)) << name;
  }
  EXPECT_TRUE(fs::is_symlink(root / "2026-09-01"));
  EXPECT_EQ(dir.read("elsewhere/keep.txt"), "keep");
  // A name already taken gets "-2", "-3".
  dir.write("capturas/2026-10-20/0907-42.png", "x");
  EXPECT_EQ(captures::free_name(root / "2026-10-20", "0907-42.png").filename(), "0907-42-2.png");
  dir.write("capturas/2026-10-20/0907-42-2.png", "x");
  EXPECT_EQ(captures::free_name(root / "2026-10-20", "0907-42.png").filename(), "0907-42-3.png");
  captures::prune(dir.path() / "missing", captures::Clock::now());
}

TEST(Captures, TargetsNeedAnIdAndAListOfObjects) {
  const json context = {{"targets", {{{"id", "o"}, {"label", "Orquestrador · loja"}}, {{"id", ""}, {"label", "x"}}, {{"label", "y"}}}}};
  EXPECT_EQ(captures::targets(&context), (std::vector<captures::Target>{{"o", "Orquestrador · loja"}}));
  const json mixed = {{"targets", {{{"id", "o"}, {"label", ""}}, 3}}};
  EXPECT_TRUE(captures::targets(&mixed).empty());
  const json none = json::object();
  EXPECT_TRUE(captures::targets(&none).empty());
  EXPECT_TRUE(captures::targets(nullptr).empty());
}

TEST(Annotation, ABlurWithoutItsPictureIsSolidGreyUnderTheOtherMarks) {
  images::Picture white;
  white.w = 100;
  white.h = 100;
  white.stride = 400;
  white.pixels.assign(400 * 100, 0xff);
  using annotate::Kind;
  std::optional<images::Picture> out = annotate::compose(
      white, {{Kind::Box, {80, 80}, {10, 10}, ""}, {Kind::Blur, {20, 20}, {60, 60}, ""}}, {});
  ASSERT_TRUE(out);
  auto grey = annotate::rgba(*out, 40, 40);
  ASSERT_TRUE(grey);
  EXPECT_NEAR((*grey)[0], 128, 1);
  EXPECT_EQ((*grey)[0], (*grey)[2]);
  // The box's red edge lies over the blur's corner region, whichever corner
  // the drag began at.
  auto edge = annotate::rgba(*out, 45, 10);
  ASSERT_TRUE(edge);
  EXPECT_GT((*edge)[0], 200);
  EXPECT_LT((*edge)[1], 90);
}

TEST(SelfCheck, PassesTwiceAndLeavesNothingBehind) {
  helper_test::Home home;
  test_support::TempDir tmp("voro-selftest-tmp");
  for (int run = 0; run < 2; ++run) {
    helper_test::Ran ran = home.run({"selftest"}, "", {{"TZ", "UTC"}, {"TMPDIR", tmp.path().string()}});
    EXPECT_EQ(ran.code, 0) << ran.out;
    EXPECT_EQ(ran.out, "{\"t\":\"selftest\",\"ok\":true,\"checks\":191}\n");
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
