// The composers' file suggestions: the scores' order, the search key, and
// the files of a repository and of a plain folder.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/files/files.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

TEST(FileScore, Table) {
  struct Case {
    const char* query;
    const char* path;
    std::optional<int> score;
  } cases[] = {
      {"readme.md", "docs/README.md", 1000},
      {"readme", "docs/README.md", 900},
      {"read", "docs/README.md", 800},
      {"adme", "docs/README.md", 598},           // inside the name, at 2
      {"docs/r", "docs/README.md", 400},         // in the path, at 0
      {"srs", "src/app/main.rs", std::nullopt},  // scattered too widely
      {"mnr", "src/main.rs", 200 - 6},           // m..r: "main.r" spans 6 bytes
      {"mn", "src/main.rs", std::nullopt},       // two letters never match scattered
      {"zzz", "src/main.rs", std::nullopt},
      {"cafe", "menu/Café.txt", 900},             // accents and case fold away
  };
  for (const Case& c : cases) {
    std::optional<std::pair<int, std::string>> got = files::score(files::fold_key(c.query), c.path);
    EXPECT_EQ(c.score, got ? std::optional<int>(got->first) : std::nullopt) << c.query << " in " << c.path;
  }
  EXPECT_EQ("my-file_1.txt/a", files::fold_key(" My-File_1.TXT / a!?"));
  EXPECT_EQ("", files::fold_key("  !? ,; "));
}

TEST(ProjectFiles, RanksARepositorysFiles) {
  test_support::TempDir dir{"voro-files"};
  const fs::path repo = dir.path() / "repo";
  fs::create_directories(repo / "src");
  for (const char* f : {"src/main", "src/main.rs", "src/mainframe.rs", "src/b/main.rs", "ignored.log", "notes.txt"}) {
    fs::create_directories((repo / f).parent_path());
    std::ofstream(repo / f) << "x";
  }
  std::ofstream(repo / ".gitignore") << "*.log\n";
  test_support::run_git(repo, {"init", "-q"});
  files::reset_cache();
  // The equal name, then the name without extension (shorter path first),
  // then the prefix.
  EXPECT_EQ((std::vector<std::string>{"src/main", "src/main.rs", "src/b/main.rs", "src/mainframe.rs"}),
            files::project_files(repo, "main"));
  EXPECT_TRUE(files::project_files(repo, "ignored").empty());
  EXPECT_TRUE(files::project_files(repo, " ?! ").empty());
  EXPECT_TRUE(files::project_files(dir.path() / "none", "main").empty());
}

TEST(ProjectFiles, AFolderOutsideGitIsWalkedPastHiddenAndBuiltFolders) {
  test_support::TempDir dir{"voro-files-walk"};
  const fs::path root = dir.path();
  for (const char* f : {"app.js", "node_modules/x/app.js", ".cache/app.js", "build/app.js", "lib/app.js",
                        "a/b/c/d/e/app.js", "a/b/c/d/e/f/app.js"}) {
    fs::create_directories((root / f).parent_path());
    std::ofstream(root / f) << "x";
  }
  fs::create_symlink(root / "lib", root / "linked");
  files::reset_cache();
  EXPECT_EQ((std::vector<std::string>{"a/b/c/d/e/app.js", "app.js", "lib/app.js"}), files::list_files(root));
}

}  // namespace
