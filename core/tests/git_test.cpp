/*
 * Checks the git helpers on two levels: parsers fed with literal text, and calls that run git in
 * repositories built by GitRepo. The parser tests fix how porcelain status, numstat rows and
 * counts become fields of a proto::GitInfo. The later tests make real edits and read the same
 * fields through git::status, so a parser change can show up on both levels. Each test sets up its
 * own data, so the order in which they run does not matter.
 */
#include "core/git.h"

#include <gtest/gtest.h>

#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

using test_support::GitRepo;

TEST(GitParseStatus, ReadsBranchAheadBehindAndEntries) {
  // The `1`, `2` and `u` lines make the three changed files and the `?` lines the two untracked
  // ones. The `!` line and the closing bare `1`, which has no fields after it, add to neither. The
  // tab and the CR in the rename line must not split it into a further entry.
  const char* porcelain =
      "# branch.oid 1234\n"
      "# branch.head feature/x\n"
      "# branch.upstream origin/feature/x\n"
      "# branch.ab +3 -12\n"
      "1 .M N... 100644 100644 100644 aa bb src/a.cpp\n"
      "2 R. N... 100644 100644 100644 aa bb R100 new\told\r\n"
      "u UU N... 1 2 3 4 a b c conflict\n"
      "? notes.txt\n"
      "? other\n"
      "! ignored.o\n"
      "1\n";
  proto::GitInfo info = git::parse_status(porcelain);
  EXPECT_EQ(info.branch, "feature/x");
  EXPECT_EQ(info.ahead, 3u);
  EXPECT_EQ(info.behind, 12u);
  EXPECT_EQ(info.changed_files, 3u);
  EXPECT_EQ(info.untracked, 2u);
  // The porcelain text says nothing about a base, so parse_status leaves both base fields at their
  // defaults.
  EXPECT_FALSE(info.base);
  EXPECT_EQ(info.base_behind, 0u);
}

TEST(GitParseStatus, ADetachedHeadHasNoBranchAndBadCountsReadAsZero) {
  // `+x` is no number and ahead falls back to 0, while `-7` is still read: one bad count does not
  // spoil the other.
  proto::GitInfo info = git::parse_status("# branch.head (detached)\n# branch.ab +x -7\n");
  EXPECT_FALSE(info.branch);
  EXPECT_EQ(info.ahead, 0u);
  EXPECT_EQ(info.behind, 7u);
}

TEST(GitNumstat, AddsCountsAndSkipsBinaryFiles) {
  proto::GitInfo info;
  // Binary files have a dash in both columns and add nothing, so added is 3 + 10 and removed 1 +
  // 0. The last row has no line feed and must still count.
  git::add_numstat("3\t1\ta.txt\n-\t-\timage.png\n10\t0\tb.txt", info);
  EXPECT_EQ(info.added, 13u);
  EXPECT_EQ(info.removed, 1u);
}

TEST(GitCount, ReadsOnlyWholeDecimalsThatFit) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> count;
  };
  // One leading plus is accepted, the form `branch.ab` uses for ahead. 4294967295 is the largest
  // 32-bit value; one more gives nothing instead of wrapping to 0.
  const Case cases[] = {{"3", 3}, {"+3", 3}, {"0", 0}, {"", std::nullopt}, {"+", std::nullopt},
                        {"3a", std::nullopt}, {"-1", std::nullopt}, {"4294967296", std::nullopt},
                        {"4294967295", 4294967295u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(git::parse_count(c.text), c.count);
  }
}

TEST(GitCountLines, CountsLineFeedsAndAnUnfinishedLastLine) {
  EXPECT_EQ(git::count_lines(""), 0u);
  EXPECT_EQ(git::count_lines("a\nb\n"), 2u);
  EXPECT_EQ(git::count_lines("a\nb"), 2u);
  // A NUL near the start makes the content binary, which counts as no lines. The explicit length
  // is needed because the literal would otherwise end at the NUL.
  EXPECT_EQ(git::count_lines(std::string("a\0b\n", 4)), 0u);
  // This NUL sits at offset 8000, behind 8000 bytes of text, and no longer makes the content
  // binary: the search for it covers at most offsets 0 to 7999.
  std::string late_nul = std::string(8000, 'x') + '\0' + "\n";
  EXPECT_EQ(git::count_lines(late_nul), 1u);
}

TEST(GitOutput, TrimsTheEndOnlyAndFailsOutsideARepository) {
  GitRepo repo;
  repo.git({"config", "voro.note", "  spaced  "});
  // The two trailing spaces go together with git's line feed, the two leading ones stay. A leading
  // space can carry meaning in git output, as in the ` M file` lines of a short status.
  EXPECT_EQ(git::output(repo.path(), {"config", "voro.note"}), "  spaced");
  EXPECT_EQ(git::output(repo.path(), {"symbolic-ref", "--short", "HEAD"}), "main");
  test_support::TempDir plain;
  EXPECT_FALSE(git::output(plain.path(), {"rev-parse", "HEAD"}));
  EXPECT_FALSE(git::output(plain.path() / "missing", {"status"}));
}

TEST(GitOutput, RunsUntranslatedWithoutOptionalLocks) {
  // Sets a foreign locale first, so that the checks below prove an inherited LC_ALL is replaced
  // and not joined by a second entry.
  test_support::ScopedEnv lang("LC_ALL", "pt_BR.UTF-8");
  runner::Command c = git::command("/somewhere");
  EXPECT_EQ(c.program, "git");
  EXPECT_EQ(c.args, (std::vector<std::string>{"-C", "/somewhere"}));
  ASSERT_TRUE(c.env);
  int locks = 0, lc_all = 0;
  for (const auto& [name, value] : *c.env) {
    // A right value adds 1 and a wrong one 100, so a total of exactly 1 proves that the name
    // occurs once and holds the right value. A duplicate would give 2 or 101, a missing entry 0.
    if (name == "GIT_OPTIONAL_LOCKS") locks += value == "0" ? 1 : 100;
    if (name == "LC_ALL") lc_all += value == "C" ? 1 : 100;
  }
  EXPECT_EQ(locks, 1);
  EXPECT_EQ(lc_all, 1);
}

TEST(GitStatus, NothingOutsideAWorkTree) {
  test_support::TempDir plain;
  EXPECT_FALSE(git::status(plain.path()));
}

TEST(GitStatus, CountsChangedLinesAndUntrackedTextFiles) {
  GitRepo repo;
  repo.write("code.txt", "one\ntwo\nthree\n");
  repo.commit("code");
  auto clean = git::status(repo.path());
  ASSERT_TRUE(clean);
  EXPECT_EQ(*clean, (proto::GitInfo{.branch = "main"}));

  repo.write("code.txt", "one\n2\nthree\nfour\n");
  std::string nine_feeds;
  // Ten lines but only nine line feeds, because the last line is left open; it must count as 10.
  for (int i = 1; i <= 10; ++i) nine_feeds += "line" + std::to_string(i) + (i < 10 ? "\n" : "");
  repo.write("new.txt", nine_feeds);
  repo.write("binary.dat", std::string("a\0b\n", 4));
  // Reading this file would add 614400 lines. The total below shows that it adds none, just as
  // binary.dat adds none, though both count as untracked.
  repo.write("big.txt", std::string(600 * 1024, '\n'));
  repo.write("ignored.log", "x\n");
  repo.write(".gitignore", "*.log\n");
  auto info = git::status(repo.path());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->changed_files, 1u);
  EXPECT_EQ(info->untracked, 4u);   // new.txt, binary.dat, big.txt, .gitignore
  EXPECT_EQ(info->removed, 1u);     // "two"
  EXPECT_EQ(info->added, 2u + 10u + 1u);  // "2", "four"; new.txt; .gitignore
}

TEST(GitStatus, ReadsNoMoreThanThreeHundredUntrackedNames) {
  GitRepo repo;
  // ls-files lists names in order: f000 ... f300; the 301st is never read.
  for (int i = 0; i <= 300; ++i) {
    char name[16];
    // The zero padding makes the order by name the same as the order by number.
    std::snprintf(name, sizeof name, "f%03d", i);
    repo.write(name, "x\n");
  }
  auto info = git::status(repo.path());
  ASSERT_TRUE(info);
  // The limit holds for reading files, not for counting them: all 301 are untracked, but only 300
  // of them give their one line to added.
  EXPECT_EQ(info->untracked, 301u);
  EXPECT_EQ(info->added, 300u);
}

TEST(GitStatus, ADetachedHeadLeavesTheBranchEmpty) {
  GitRepo repo;
  repo.git({"checkout", "-q", "--detach"});
  auto info = git::status(repo.path());
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->branch);
}

TEST(GitCountCommits, CountsTheCommitsOfARangeAndFailsOnUnknownNames) {
  GitRepo repo;
  // The worktree is made before the two commits, so its HEAD stays behind while main moves on.
  // HEAD is resolved in the folder passed in, which is why the two directions below give 2 and 0.
  std::filesystem::path wt = repo.add_worktree("feature");
  repo.write("a", "1\n");
  repo.commit("a");
  repo.write("b", "1\n");
  repo.commit("b");
  EXPECT_EQ(git::count_commits(wt, "HEAD", "main"), 2u);
  EXPECT_EQ(git::count_commits(wt, "main", "HEAD"), 0u);
  EXPECT_FALSE(git::count_commits(wt, "HEAD", "no-such-branch"));
}

}  // namespace
