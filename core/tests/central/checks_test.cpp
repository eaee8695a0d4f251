// The checks' small routines: snapshot equality and the order of issues.
#include "core/central/checks.h"

#include <gtest/gtest.h>

namespace {

using namespace central;

TEST(CentralChecks, SnapshotsAreEqualOnlyWithTheSameFilesAndBytes) {
  const FolderSnapshot a{{"/SKILL.md", 1}, {"/ref/a.md", 2}};
  EXPECT_TRUE(snapshots_equal(a, a));
  EXPECT_TRUE(snapshots_equal({}, {}));
  EXPECT_TRUE(snapshots_equal(a, {{"/SKILL.md", 1}, {"/ref//a.md", 2}}));  // the same path written otherwise
  EXPECT_FALSE(snapshots_equal(a, {{"/SKILL.md", 1}, {"/ref/a.md", 3}}));
  // A file missing on one side is a difference, even when all the files on the other side match.
  EXPECT_FALSE(snapshots_equal(a, {{"/SKILL.md", 1}}));
}

TEST(CentralChecks, IssuesComeBySeverityThenKeyAndTiesKeepTheirOrder) {
  auto issue = [](std::string key, Severity s, std::string title) {
    Issue i;
    i.key = std::move(key);
    i.severity = s;
    i.title = std::move(title);
    return i;
  };
  std::vector<Issue> issues{issue("b", Severity::Info, "1"), issue("ab", Severity::Error, "2"),
                            issue("a", Severity::Error, "3"), issue("b", Severity::Info, "4"),
                            issue("c", Severity::Warning, "5")};
  issue_order(issues);
  std::string titles;
  for (const Issue& i : issues) titles += i.title;
  // Errors come first, then the warning, then the two infos. Among the errors key a (3) goes
  // before ab (2), although 2 was added earlier. Both infos have the key b and must stay as 1, 4,
  // which takes a stable sort. Together that reads 3, 2, 5, 1, 4.
  EXPECT_EQ("32514", titles);
}

}  // namespace
