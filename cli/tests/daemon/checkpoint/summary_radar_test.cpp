// The turn's change summary and the overlap radar, as tables.
#include <gtest/gtest.h>

#include "cli/daemon/checkpoint/radar.h"
#include "cli/daemon/checkpoint/summary.h"

namespace vorod::checkpoint {
namespace {

// Yields f1 to fn in order, and an empty list for 0, which the last row of the table below relies
// on.
std::vector<std::string> names(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("f" + std::to_string(i));
  return out;
}

TEST(TurnSummary, Texts) {
  struct Case {
    int files;
    std::string text;
  } cases[] = {
      {1, "The turn changed f1"},
      {2, "The turn changed 2 files: f1, f2"},
      {8, "The turn changed 8 files: f1, f2, f3, f4, f5, f6, f7, f8"},
      {11, "The turn changed 11 files: f1, f2, f3, f4, f5, f6, f7, f8 and 3 more"},
      {0, "The turn changed 0 files: "},
  };
  // At most eight names are spelled out: 11 files give f1 to f8 and then "and 3 more" (11 - 8),
  // while exactly 8 get no tail. A single file is named without a count.
  for (const Case& c : cases) EXPECT_EQ(summary_text(names(c.files)), c.text) << c.files;
}

TEST(TurnSummary, InterfaceChangesThatCount) {
  // Every entry gets the same path, so only the line counts and the number of entries can decide
  // the result.
  auto lines = [](std::vector<std::uint32_t> counts) {
    std::vector<FileLines> out;
    for (std::uint32_t n : counts) out.push_back({"x.css", n});
    return out;
  };
  // The rows fix the limit on the summed lines: 9 + 11 = 20 is enough, 9 + 10 = 19 is not, and one
  // file with 20 lines passes alone. Three files pass even with no lines counted.
  EXPECT_TRUE(significant(lines({9, 11})));
  EXPECT_FALSE(significant(lines({9, 10})));
  EXPECT_TRUE(significant(lines({0, 0, 0})));  // three binary files
  EXPECT_TRUE(significant(lines({20})));
  EXPECT_FALSE(significant(lines({})));
  // Input in the shape of git's numstat: added, deleted and path, split by tabs. The counts are
  // summed (3 + 4 = 7), the dashes of a binary file count as 0, and the line without tabs is
  // dropped, so four lines give three entries.
  auto parsed = parse_line_counts("3\t4\ta.css\n-\t-\tlogo.png\nbroken line\n+1\t0\tb c.tsx");
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[0].lines, 7u);
  EXPECT_EQ(parsed[1].lines, 0u);
  EXPECT_EQ(parsed[2].path, "b c.tsx");
  EXPECT_EQ(parsed[2].lines, 1u);
}

struct RadarRig {
  Radar radar;
  Reported reported;
  proto::SessionId a = proto::SessionId::random(), b = proto::SessionId::random();
  std::vector<RadarOverlap> turn(const proto::SessionId& who, const std::string& top, std::vector<std::string> files,
                                 std::uint64_t now) {
    return radar_turn(radar, reported, who, top, files, now);
  }
};

// Large enough that subtracting the window cannot wrap the unsigned value: 2 h are 7,200,000 ms,
// which leaves 92,800,000.
constexpr std::uint64_t kT = 100000000;

TEST(Radar, OverlapsAreFoundOncePerPairAndFile) {
  RadarRig r;
  EXPECT_TRUE(r.turn(r.b, "/w", {"f", "g"}, kT).empty());
  auto found = r.turn(r.a, "/w", {"x", "f"}, kT + 10);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].with, r.b);
  EXPECT_EQ(found[0].files, std::vector<std::string>{"f"});
  // Both change f again, later: already reported, also past the window.
  EXPECT_TRUE(r.turn(r.b, "/w", {"f"}, kT + 20).empty());
  // The next step goes back to kT + 40, where b's change to g is 40 ms old and so well inside the
  // window.
  EXPECT_TRUE(r.turn(r.a, "/w", {"f"}, kT + kRadarWindow + 30).empty());
  // g is new for the pair.
  found = r.turn(r.a, "/w", {"g"}, kT + 40);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].files, std::vector<std::string>{"g"});
}

TEST(Radar, EdgesOfTheWindowRootAndSelf) {
  struct Case {
    const char* what;
    std::string b_top;
    std::uint64_t b_at;
    bool overlap;
  } cases[] = {
      {"other worktree", "/w2", kT, false},
      {"same root spelled with a slash", "/w/", kT, true},
      {"2 h and 1 ms before", "/w", kT - kRadarWindow - 1, false},
      {"exactly 2 h before", "/w", kT - kRadarWindow, true},
  };
  for (const Case& c : cases) {
    RadarRig r;
    r.turn(r.b, c.b_top, {"f"}, c.b_at);
    // The session b goes first at the row's time and a follows at kT, so the row sets the age of
    // b's change. An age equal to the window still overlaps, one millisecond more does not. A new
    // rig for each row keeps earlier reports from silencing a later one.
    EXPECT_EQ(!r.turn(r.a, "/w", {"f"}, kT).empty(), c.overlap) << c.what;
  }
  RadarRig self;
  self.turn(self.a, "/w", {"f"}, kT);
  EXPECT_TRUE(self.turn(self.a, "/w", {"f"}, kT + 1).empty());
  // Two turns on the same file leave one touched entry, not two.
  EXPECT_EQ(self.radar[self.a].touched.size(), 1u);
}

TEST(Radar, ForgettingDropsEntryAndTriples) {
  RadarRig r;
  r.turn(r.b, "/w", {"f"}, kT);
  ASSERT_FALSE(r.turn(r.a, "/w", {"f"}, kT).empty());
  // The overlap was found in a's turn, yet forgetting b has to remove it as well, since the
  // reported triple names both sessions.
  radar_forget(r.radar, r.reported, r.b);
  EXPECT_FALSE(r.radar.contains(r.b));
  EXPECT_TRUE(r.reported.empty());
}

}  // namespace
}  // namespace vorod::checkpoint
