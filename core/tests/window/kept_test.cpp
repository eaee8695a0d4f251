// The helpers kept beside the window code: non-blank lines, a line added to
// a result, the extra folders list, and git's answers on a memory item's files.
#include "core/window/kept.h"

#include <gtest/gtest.h>

#include "core/proto/memory.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

TEST(KeptHelpers, NonblankLinesAreTrimmedWithoutCarriageReturns) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(text::nonblank_lines("one\r\n\r\n  two \r\n\t\nthree"), (Lines{"one", "two", "three"}));
  EXPECT_EQ(text::nonblank_lines(" \n\r\n"), Lines{});
  EXPECT_EQ(text::nonblank_lines(""), Lines{});
}

TEST(KeptHelpers, AppendLineKeepsTheKindOfResult) {
  EXPECT_EQ(*result::append_line(std::string("tapped @d3"), "screen: Settings"), "tapped @d3\nscreen: Settings");
  Result<std::string> failed = result::append_line(Error("no device").with_code(7), "try voro_device_list");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "no device\ntry voro_device_list");
  EXPECT_EQ(failed.error().code(), 7);
}

TEST(KeptHelpers, PushFolderAddsOnlyNewReadableFolders) {
  test_support::TempDir dir("voro-folders");
  const std::filesystem::path base = dir.path() / "project";
  std::filesystem::create_directories(base);
  std::filesystem::create_directories(dir.path() / "shared");
  dir.write("file", "x");
  std::vector<std::filesystem::path> folders;
  for (const std::filesystem::path& candidate :
       {base.string() + "/", base.string(), (dir.path() / "missing").string(), (dir.path() / "file").string(),
        (dir.path() / "shared").string(), (dir.path() / "shared/").string()}) {
    paths::push_folder(base, folders, candidate);
  }
  EXPECT_EQ(folders, std::vector<std::filesystem::path>{dir.path() / "shared"});
}

memory::Memory preference(std::vector<std::string> files) {
  memory::Memory item;
  item.kind = memory::Kind::Preference;
  item.files = std::move(files);
  return item;
}

// Git is asked once per path and hour: the first time for each path up to
// the first tracked one, then not again until the answers are an hour old.
TEST(KeptHelpers, TrackedFilesAreAskedOfGitOnceAnHour) {
  git::TrackedCache cache;
  std::vector<std::string> asked;
  const git::TrackedAsk ask = [&](const std::filesystem::path&, const std::string& path) {
    asked.push_back(path);
    return path == "src/tracked.ts";
  };
  const auto start = std::chrono::steady_clock::time_point() + std::chrono::hours(5);
  const memory::Memory item = preference({"notes/scratch.txt", "src/tracked.ts", "src/other.ts"});
  EXPECT_TRUE(git::is_tracked_cached(cache, "/p", item, start, ask));
  EXPECT_EQ(asked, (std::vector<std::string>{"notes/scratch.txt", "src/tracked.ts"}));
  EXPECT_TRUE(git::is_tracked_cached(cache, "/p", item, start + std::chrono::seconds(3599), ask));
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_TRUE(git::is_tracked_cached(cache, "/p", item, start + std::chrono::seconds(3600), ask));
  EXPECT_EQ(asked.size(), 4u);
  // Another folder is another question; an untracked item is false.
  EXPECT_FALSE(git::is_tracked_cached(cache, "/q", preference({"notes/scratch.txt"}), start, ask));
  EXPECT_EQ(asked.size(), 5u);
  // Facts, decisions and items naming no file are never asked about.
  memory::Memory fact = item;
  fact.kind = memory::Kind::Fact;
  EXPECT_TRUE(git::is_tracked_cached(cache, "/r", fact, start, ask));
  EXPECT_TRUE(git::is_tracked_cached(cache, "/r", preference({}), start, ask));
  EXPECT_EQ(asked.size(), 5u);
}

TEST(KeptHelpers, TrackedFilesAreThoseGitLists) {
  test_support::GitRepo repo;
  repo.write("untracked.txt", "x");
  EXPECT_TRUE(git::is_tracked_cached(repo.path(), preference({"untracked.txt", "README"})));
  EXPECT_FALSE(git::is_tracked_cached(repo.path(), preference({"untracked.txt", "gone.txt"})));
}

}  // namespace
