// The Central's private history in a real git repository: what a version
// holds and says, the paths and version texts it refuses, and the user's own
// git configuration having no say.
#include "cli/daemon/central/history.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/git.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace history = central_history;

struct Store {
  test_support::TempDir dir{"voro-history"};
  fs::path folder;
  Store() {
    Result<fs::path> opened = history::open(dir.path() / "central");
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
    if (opened) folder = *opened;
  }
  std::string record(const std::vector<fs::path>& paths, const std::string& kind = "base",
                     const std::string& label = "First read") {
    history::Manifest m;
    m.kind = kind;
    m.label = label;
    m.at = 1;
    Result<std::string> commit = history::record(folder, paths, m);
    EXPECT_TRUE(commit) << (commit ? "" : commit.error().text());
    return commit ? *commit : "";
  }
  std::string log() { return history::git(folder, {"log", "--format=%s%n%b%n--"}).value_or("?"); }
};

TEST(CentralHistory, OpensPrivateAndRecordsAVersionWithItsKind) {
  Store s;
  struct stat st {};
  for (const fs::path& p : {s.dir.path() / "central", s.folder}) {
    ASSERT_EQ(0, ::stat(p.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777) << p;
  }
  const fs::path file = s.dir.write("work/CLAUDE.md", "# Rules\n");
  const std::string first = s.record({file});
  EXPECT_EQ(40u, first.size());
  EXPECT_EQ("# Rules\n", history::file_at(s.folder, first, file));
  EXPECT_EQ((std::vector<fs::path>{file}), history::files_at(s.folder, first));
  EXPECT_NE(std::string::npos, s.log().find("First read\nVoro-Kind: base"));
  EXPECT_EQ("central@voro.invalid", history::git(s.folder, {"log", "-1", "--format=%ae"}).value_or(""));

  s.dir.write("work/CLAUDE.md", "# Rules\nmore\n");
  const std::string op = s.record({file}, "op", "Edit CLAUDE.md");
  EXPECT_NE(std::string::npos, s.log().find("Before Edit CLAUDE.md\nVoro-Kind: op"));
  EXPECT_EQ(first, history::previous_version(s.folder, op, file));
  EXPECT_FALSE(history::previous_version(s.folder, first, file));

  fs::remove(file);  // recording a path that is gone records its absence
  const std::string after = s.record({file}, "after", "Edit CLAUDE.md");
  EXPECT_FALSE(history::file_at(s.folder, after, file));
  EXPECT_EQ("# Rules\nmore\n", history::file_at(s.folder, op, file));
}

TEST(CentralHistory, RefusesDotDotAndOddVersionTexts) {
  Store s;
  history::Manifest m;
  m.kind = "base";
  EXPECT_FALSE(history::record(s.folder, {s.dir.path() / "work/../../etc/passwd"}, m));
  const fs::path file = s.dir.write("a.md", "a");
  const std::string commit = s.record({file});

  const std::pair<std::string, bool> versions[] = {
      {commit, true},        {commit.substr(0, 7), true}, {commit.substr(0, 6), false},
      {std::string(65, 'a'), false}, {"ABCDEF12", false}, {"--output=/tmp/x", false},
      {"HEAD", false},       {"", false},
  };
  for (const auto& [version, ok] : versions) {
    EXPECT_EQ(ok, history::is_version_text(version)) << version;
    EXPECT_EQ(ok, history::file_at(s.folder, version, file).has_value()) << version;
  }
}

TEST(CentralHistory, ReplacesAFileInTheWayAndKeepsLinksAsText) {
  Store s;
  // First record x as a file, then a file below x: x must become a folder.
  const fs::path x = s.dir.write("x", "plain");
  s.record({x});
  fs::remove(x);
  const fs::path inner = s.dir.write("x/y", "inside");
  const std::string v = s.record({inner});
  EXPECT_EQ("inside", history::file_at(s.folder, v, inner));

  const fs::path link = s.dir.path() / "link.md";
  fs::create_symlink("x/y", link);
  const std::string l = s.record({link});
  EXPECT_EQ("\u2192 x/y\n", history::file_at(s.folder, l, link));

  // What is recorded compares equal to what it was made of, a link included.
  EXPECT_FALSE(history::changed_since_recorded(s.folder, link));
  EXPECT_FALSE(history::changed_since_recorded(s.folder, inner));
  EXPECT_FALSE(history::changed_since_recorded(s.folder, s.dir.path() / "never"));
  s.dir.write("x/y", "edited");
  EXPECT_TRUE(history::changed_since_recorded(s.folder, inner));
  EXPECT_FALSE(history::changed_since_recorded(s.folder, link));  // the link itself did not move
  fs::remove(link);
  fs::create_symlink("x", link);
  EXPECT_TRUE(history::changed_since_recorded(s.folder, link));
}

TEST(CentralHistory, IgnoresTheUsersGitConfiguration) {
  test_support::TempDir home;
  std::ofstream(home.path() / "ignore-all") << "*\n";
  std::ofstream(home.path() / ".gitconfig") << "[core]\n\texcludesFile = " << (home.path() / "ignore-all").string()
                                            << "\n[user]\n\temail = someone@example.com\n";
  test_support::ScopedEnv env("HOME", home.path().string());
  test_support::ScopedEnv xdg("XDG_CONFIG_HOME", home.path().string());
  Store s;
  const fs::path file = s.dir.write("kept.md", "kept");
  const std::string v = s.record({file});
  EXPECT_EQ("kept", history::file_at(s.folder, v, file));
}

}  // namespace
