// The restore-point store against real repositories: what a restore point
// holds, what it leaves out, and that the project's own repository is never
// written.
#include <fstream>

#include <gtest/gtest.h>

#include "cli/daemon/checkpoint/store.h"
#include "cli/tests/daemon/checkpoint/checkpoint_support.h"

namespace checkpoint_test {
namespace {

using test_support::GitRepo;
using test_support::TempDir;

// A failed open is recorded without ending the test, because a function that returns a value
// cannot use ASSERT; the caller then goes on with empty paths, and its later checks fail as well.
cp::RepoPaths open(const fs::path& folder, const fs::path& store) {
  Result<cp::RepoPaths> repo = cp::open_repo(folder, store);
  EXPECT_TRUE(repo) << (repo ? "" : repo.error().text());
  return repo ? *repo : cp::RepoPaths{};
}

void write_size(const fs::path& p, std::uint64_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  // Seeking to the last byte and writing only that one sets the length without producing the
  // content: for kMaxUntrackedFile + 1 the single byte lands at offset kMaxUntrackedFile.
  out.seekp(static_cast<std::streamoff>(size) - 1);
  out.put('x');
}

// What the project's repository looks like from outside.
std::string project_state(const GitRepo& repo) {
  // HEAD, the refs, the index entries and the object counts together. The counts matter because a
  // blob or tree written into the project's own object database would change no ref and no index
  // entry.
  return repo.git({"rev-parse", "HEAD"}) + repo.git({"for-each-ref"}) + repo.git({"ls-files", "-s"}) +
         repo.git({"count-objects", "-v"});
}

TEST(RestorePoint, HoldsTrackedAndUntrackedFilesAndLeavesTheProjectAlone) {
  test_support::TempHome home;
  GitRepo repo;
  repo.write("a.txt", "one\n");
  repo.commit("a");
  // Taken before the edits below: they touch only the working tree, which none of these four
  // outputs shows, so the later comparison can differ only if the project's repository was
  // written.
  const std::string before = project_state(repo);
  repo.write("a.txt", "two\n");
  repo.write("new/b.txt", "b\n");
  cp::RepoPaths paths = open(repo.path(), home.path() / "store");

  Result<cp::RestorePoint> point = cp::write_restore_point(paths, std::nullopt);
  ASSERT_TRUE(point) << point.error().text();
  // Cut to the 40 hex digits of the id, so a line end after it cannot break the comparison.
  EXPECT_EQ(point->head, repo.git({"rev-parse", "HEAD"}).substr(0, 40));
  auto files = tree_files(paths, point->commit);
  EXPECT_TRUE(holds(files, "a.txt") && holds(files, "new/b.txt") && holds(files, "README"));
  EXPECT_EQ(project_state(repo), before);
  // No temporary index stays behind.
  for (const auto& e : fs::directory_iterator(paths.store)) EXPECT_FALSE(e.path().filename().string().starts_with("index-"));

  // Nothing changed on disk since `point`, so handing it in as the last point must give back the
  // same commit rather than a new one with an equal tree.
  Result<cp::RestorePoint> again = cp::write_restore_point(paths, *point);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->commit, point->commit);
  repo.write("a.txt", "three\n");
  Result<cp::RestorePoint> third = cp::write_restore_point(paths, *point);
  ASSERT_TRUE(third);
  EXPECT_NE(third->commit, point->commit);
  // Each point hangs off the project's HEAD, not off the previous point.
  runner::Command c = cp::store_command(paths);
  // %P prints every parent, so the line matches only if HEAD is the sole one; a chained point
  // would show point->commit there. The name and address are expected to be fixed, whatever
  // identity the project uses.
  c.args.insert(c.args.end(), {"log", "-1", "--format=%P %an %ae %s", third->commit});
  EXPECT_EQ(*cp::run_git(c), *point->head + " Voro voro@localhost voro: restore point");
}

TEST(RestorePoint, RepositoryWithoutCommitsHasNoHead) {
  test_support::TempHome home;
  TempDir dir;
  test_support::run_git(dir.path(), {"init", "-q"});
  dir.write("x.txt", "x\n");
  cp::RepoPaths paths = open(dir.path(), home.path() / "store");
  Result<cp::RestorePoint> point = cp::write_restore_point(paths, std::nullopt);
  ASSERT_TRUE(point) << point.error().text();
  EXPECT_FALSE(point->head);
  EXPECT_TRUE(holds(tree_files(paths, point->commit), "x.txt"));  // no index file: the listing supplies it
  // Reuse of an unchanged point must work without a HEAD to compare too.
  Result<cp::RestorePoint> again = cp::write_restore_point(paths, *point);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->commit, point->commit);
}

TEST(RestorePoint, UntrackedFilesThatStayOut) {
  test_support::TempHome home;
  GitRepo repo;
  // None of these is committed, so the rules for untracked files apply to them all. The near
  // misses (id_rs, .en, env, x.pem.bak) must be kept. The file named * has to be added literally:
  // taken as a pattern it would match its neighbours and pull in the secret names.
  for (const char* name : {".env", ".env.production", "server.pem", "keys/id_ed25519", "id_rsa.pub", "id_rs", ".en",
                           "env", "x.pem.bak", "*"}) {
    repo.write(name, "v\n");
  }
  // The limit is inclusive: a file of exactly kMaxUntrackedFile bytes is kept, one byte more is
  // left out.
  write_size(repo.path() / "exact.bin", cp::kMaxUntrackedFile);
  write_size(repo.path() / "over.bin", cp::kMaxUntrackedFile + 1);
  cp::RepoPaths paths = open(repo.path(), home.path() / "store");
  Result<cp::RestorePoint> point = cp::write_restore_point(paths, std::nullopt);
  ASSERT_TRUE(point) << point.error().text();
  auto files = tree_files(paths, point->commit);
  struct Case {
    const char* name;
    bool kept;
  } cases[] = {{".env", false},  {".env.production", false}, {"server.pem", false}, {"keys/id_ed25519", false},
               {"id_rsa.pub", false}, {"id_rs", true},       {".en", true},         {"env", true},
               {"x.pem.bak", true}, {"*", true},             {"exact.bin", true},   {"over.bin", false}};
  for (const Case& c : cases) EXPECT_EQ(holds(files, c.name), c.kept) << c.name;
  // Files left out for their name or size do not make the point cut; that flag is for a listing
  // that stopped early.
  EXPECT_FALSE(point->cut);
}

TEST(RestorePoint, TheListingStopsAfterItsLimitAndSaysSo) {
  test_support::TempHome home;
  GitRepo repo;
  // Sorted first and skipped, yet it uses up one of the entries.
  repo.write(".env.a", "s\n");
  for (int i = 0; i < 5000; ++i) {
    char name[16];
    // Padding to four digits makes name order equal number order, so the last file taken can be
    // predicted.
    std::snprintf(name, sizeof name, "f%04d", i);
    std::ofstream(repo.path() / name).put('x');
  }
  cp::RepoPaths paths = open(repo.path(), home.path() / "store");
  cp::Untracked untracked = cp::collect_untracked(repo.path());
  // There are 5001 untracked entries. The first 5000 are .env.a, which is then skipped, and f0000
  // to f4998, which leaves 4999 files; f4999 is past the limit and sets `cut`.
  EXPECT_EQ(untracked.files.size(), 4999u);
  EXPECT_EQ(untracked.files.back(), "f4998");
  EXPECT_TRUE(untracked.cut);
  Result<cp::RestorePoint> point = cp::write_restore_point(paths, std::nullopt);
  ASSERT_TRUE(point);
  EXPECT_TRUE(point->cut);
  // Only the paths and the commit id are passed, so the flag must have been saved in the store.
  Result<cp::RestorePoint> read = cp::read_restore_point(paths, point->commit);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->cut);
  EXPECT_EQ(read->tree, point->tree);
}

TEST(RestorePoint, TargetsThatAreNotFullIdsNeverReachGit) {
  test_support::TempHome home;
  GitRepo repo;
  cp::RepoPaths paths = open(repo.path(), home.path() / "store");
  // An option, a ref name, a short id, an empty string, and 40 hex digits that fail only for their
  // capitals.
  for (const char* target : {"--output=x", "HEAD", "abc", "", "0123456789ABCDEF0123456789abcdef01234567"}) {
    Result<cp::RestorePoint> read = cp::read_restore_point(paths, target);
    ASSERT_FALSE(read) << target;
    EXPECT_EQ(read.error().message(), "restore point not found");
  }
  // Git would create this file if it took the first target as its --output option.
  EXPECT_FALSE(fs::exists(repo.path() / "x"));
  // Well formed, so it passes the check on form, but no such commit exists.
  Result<cp::RestorePoint> unknown = cp::read_restore_point(paths, std::string(40, 'a'));
  EXPECT_FALSE(unknown);
}

TEST(RestorePoint, OpeningOutsideARepositoryFails) {
  test_support::TempHome home;
  TempDir dir;
  Result<cp::RepoPaths> repo = cp::open_repo(dir.path(), home.path() / "store");
  ASSERT_FALSE(repo);
  EXPECT_EQ(repo.error().message(), "not a git repository");
}

TEST(RestorePoint, LinkedWorktreeBorrowsTheMainObjects) {
  test_support::TempHome home;
  GitRepo repo;
  fs::path wt = repo.add_worktree("side");
  Result<fs::path> objects = cp::common_objects_dir(wt);
  ASSERT_TRUE(objects);
  // A linked worktree has a .git file instead of a folder, so its objects are found in the main
  // repository. Both sides are made canonical because one folder can be spelled in several ways.
  EXPECT_EQ(fs::canonical(*objects), fs::canonical(repo.path() / ".git" / "objects"));
}

TEST(RestorePoint, SecretLookingNames) {
  // Only the last path component decides: a/b/server.key is secret, dir.pem/file is not. The paths
  // are judged as text; no such files exist.
  struct Case {
    const char* path;
    bool secret;
  } cases[] = {{".env", true},       {".env.local", true}, {".envrc", true},       {"id_rsa", true},
               {"id_rsa.pub", true}, {"id_ed25519", true}, {"a/b/server.key", true}, {"c.p12", true},
               {"d.pfx", true},      {"env", false},      {"x.pem.bak", false},   {".en", false},
               {"id_rs", false},     {"id_ed2551", false}, {".pem", true},         {"dir.pem/file", false}};
  for (const Case& c : cases) EXPECT_EQ(cp::secret_looking(c.path), c.secret) << c.path;
}

TEST(RestorePoint, NumstatCounts) {
  // A binary file's dashes count as a file with no lines, so the third case gives 2 files and 2
  // added. In the last one neither x nor 99999999999, which exceeds 32 bits, is a usable count:
  // both become 0, yet the file still counts.
  struct Case {
    const char* text;
    std::uint32_t files, added, removed;
  } cases[] = {{"", 0, 0, 0},
               {"3\t1\ta\n", 1, 3, 1},
               {"-\t-\tbin\n2\t0\tb\n", 2, 2, 0},
               {"+4\t2\ta\r\n", 1, 4, 2},
               {"x\t99999999999\ta\n", 1, 0, 0}};
  for (const Case& c : cases) {
    cp::LineCount n = cp::count_numstat(c.text);
    EXPECT_EQ(n.files, c.files) << c.text;
    EXPECT_EQ(n.added, c.added) << c.text;
    EXPECT_EQ(n.removed, c.removed) << c.text;
  }
}

TEST(RestorePoint, RemovingAFileTakesOnlyTheFoldersItEmptied) {
  TempDir root;
  root.write("a/b/c.txt", "c");
  root.write("a/other.txt", "o");
  // With c.txt gone, a/b is empty and goes too; a still holds other.txt, so the climb ends there.
  cp::remove_with_empty_parents(root.path(), "a/b/c.txt");
  EXPECT_FALSE(fs::exists(root.path() / "a/b"));
  EXPECT_TRUE(fs::exists(root.path() / "a/other.txt"));
  EXPECT_TRUE(fs::exists(root.path()));
}

TEST(RestorePoint, RecordingAnUnknownCommitStillAddsAnEntry) {
  Rig rig;
  GitRepo repo;
  proto::SessionId id = rig.add_session(repo.path());
  cp::RepoPaths paths = open(repo.path(), cp::store_dir(id));
  // Neither commit is in the store, so there is nothing to compare: the count is 0, but the
  // session's activity must still get its entry.
  EXPECT_EQ(cp::record_changes(*rig.state, id, paths, std::string(40, 'a'), std::string(40, 'b'), false), 0u);
  auto changes = rig.entries<proto::ActivityKind::Changes>(id);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].files, 0u);
}

}  // namespace
}  // namespace checkpoint_test
