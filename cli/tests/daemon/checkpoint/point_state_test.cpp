// Restore points written from what the last point saw against the plain way
// (a fresh copy of the project's index, add -u, the untracked listing added,
// write-tree) on a folder with the cases that decide what a point holds. The
// two must give the same tree at every step, an untouched folder must come
// back as the same point, and no single rewritten file may go unnoticed.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "cli/daemon/checkpoint/store.h"
#include "cli/tests/daemon/checkpoint/checkpoint_support.h"
#include "core/git.h"

namespace checkpoint_test {
namespace {

using test_support::GitRepo;

cp::RepoPaths open_store(const fs::path& folder, const fs::path& store) {
  Result<cp::RepoPaths> repo = cp::open_repo(folder, store);
  EXPECT_TRUE(repo) << (repo ? "" : repo.error().text());
  return repo ? *repo : cp::RepoPaths{};
}

std::string git_out(runner::Command c, const std::vector<std::string>& args) {
  c.args.insert(c.args.end(), args.begin(), args.end());
  Result<std::string> out = cp::run_git(c);
  EXPECT_TRUE(out) << args[0] << ": " << (out ? "" : out.error().text());
  return out ? *out : "";
}

// The tree of the folder as the plain way builds it, in a store of its own.
std::string plain_tree(const fs::path& folder, const fs::path& store) {
  fs::remove_all(store);
  cp::RepoPaths repo = open_store(folder, store);
  const fs::path index = store / "plain-index";
  const std::string project =
      git_out(git::isolated_command(repo.top), {"rev-parse", "--path-format=absolute", "--git-path", "index"});
  if (fs::exists(project)) {
    fs::copy_file(project, index, fs::copy_options::overwrite_existing);
    fs::last_write_time(index, fs::last_write_time(project));
  }
  runner::Command c = cp::store_command(repo);
  c.env->emplace_back("GIT_INDEX_FILE", index.string());
  git_out(c, {"add", "-u"});
  cp::Untracked untracked = cp::collect_untracked(repo.top);
  if (!untracked.files.empty()) {
    EXPECT_TRUE(cp::add_untracked(repo, index, untracked.files));
  }
  return git_out(c, {"write-tree"});
}

void write_bytes(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

void write_size(const fs::path& p, std::uint64_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.seekp(static_cast<std::streamoff>(size) - 1);
  out.put('x');
}

// Rewrites a file with other bytes of the same length and puts its
// modification time back: only its change time and content tell.
void rewrite_keeping_time(const fs::path& p) {
  const fs::file_time_type when = fs::last_write_time(p);
  std::string bytes = read(p);
  ASSERT_FALSE(bytes.empty()) << p;
  for (char& c : bytes) c = c == 'z' ? 'y' : 'z';
  write_bytes(p, bytes);
  fs::last_write_time(p, when);
}

// Every file of the folder an hour old, so that the last point's index is
// newer than all of them and git (and the point) may trust their times.
void age_files(const fs::path& root) {
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && !it->is_symlink()) fs::last_write_time(it->path(), old);
  }
}

struct Step {
  const char* what;
  std::function<void()> change;
  bool new_point;
};

// Takes each step, then a restore point of `top`: its tree is the one the
// old way makes in `plain`, and it is a new point exactly when the step says.
template <std::size_t N>
void take_steps(const Step (&steps)[N], const cp::RepoPaths& paths, const fs::path& top, const fs::path& plain,
                std::optional<cp::RestorePoint>& last) {
  for (const Step& step : steps) {
    step.change();
    Result<cp::RestorePoint> point = cp::write_restore_point(paths, last);
    ASSERT_TRUE(point) << step.what << ": " << point.error().text();
    EXPECT_EQ(point->tree, plain_tree(top, plain)) << step.what;
    if (last) {
      EXPECT_EQ(point->commit != last->commit, step.new_point) << step.what;
    }
    last = *point;
  }
}

struct Folder {
  GitRepo repo;
  Folder() {
    repo.write("src/app/main.c", "int main() { return 0; }\n");
    repo.write("src/app/deep/er/util.c", "util\n");
    repo.write("docs/guide.md", "guide\n");
    repo.write("gone.txt", "to be deleted\n");
    repo.write("was_file", "becomes a folder\n");
    repo.write("was_dir/inner.txt", "folder becomes a file\n");
    repo.write(".env", "TRACKED=1\n");  // a tracked secret name stays as on disk
    repo.write("run.sh", "echo run\n");
    repo.write(".gitignore", "*.log\nbuild/\n");
    repo.write("empty_tracked", "");
    repo.commit("base");
    // The work of a turn.
    repo.write("src/app/main.c", "int main() { return 1; }\n");
    repo.write(".env", "TRACKED=2\n");
    fs::remove(repo.path() / "gone.txt");
    fs::remove(repo.path() / "was_file");
    repo.write("was_file/now_inside.txt", "inside\n");
    fs::remove_all(repo.path() / "was_dir");
    repo.write("was_dir", "now a file\n");
    repo.write("notes/new.txt", "untracked\n");
    repo.write("notes/deeper/more.txt", "more\n");
    repo.write("empty_new", "");
    repo.write("trace.log", "ignored\n");
    repo.write("build/out.o", "ignored folder\n");
    repo.write("scratch/only.log", "a folder holding only ignored files\n");
    repo.write(".env.local", "SECRET=1\n");
    repo.write("keys/server.pem", "pem\n");
    repo.write("keys/id_ed25519", "key\n");
    write_size(repo.path() / "big.bin", cp::kMaxUntrackedFile + 1);
    fs::create_symlink("docs/guide.md", repo.path() / "link_to_guide");
  }
};

TEST(RestorePointReuse, TreesMatchThePlainWayAtEveryStep) {
  test_support::TempHome home;
  Folder f;
  const fs::path top = f.repo.path();
  cp::RepoPaths paths = open_store(top, home.path() / "store");
  const fs::path plain = home.path() / "plain";

  const Step steps[] = {
      {"the turn's work", [] {}, true},
      {"nothing", [] {}, false},
      {"a tracked file rewritten, same size and time", [&] { rewrite_keeping_time(top / "src/app/deep/er/util.c"); }, true},
      {"an untracked file rewritten, same size and time", [&] { rewrite_keeping_time(top / "notes/new.txt"); }, true},
      {"a file in a folder of ignored files", [&] { write_bytes(top / "scratch/seen.txt", "x\n"); }, true},
      {"an ignored file", [&] { write_bytes(top / "more.log", "x\n"); }, false},
      {"a new secret name", [&] { write_bytes(top / "notes/.env.production", "S=1\n"); }, false},
      {"an untracked file deleted", [&] { fs::remove(top / "notes/deeper/more.txt"); }, true},
      {"the deleted tracked file back", [&] { write_bytes(top / "gone.txt", "to be deleted\n"); }, true},
      {"an untracked file over the limit", [&] { write_size(top / "notes/new.txt", cp::kMaxUntrackedFile + 1); }, true},
      {"the big file small again", [&] { write_bytes(top / "big.bin", "small\n"); }, true},
      {"an untracked file ignored", [&] { write_bytes(top / ".gitignore", "*.log\nbuild/\nempty_new\n"); }, true},
      {"an untracked file with CRLF line ends", [&] { write_bytes(top / "notes/dos.txt", "a\r\nb\r\n"); }, true},
      {"attributes that change how it is stored", [&] { write_bytes(top / ".gitattributes", "*.txt text\n"); }, true},
      {"an executable bit", [&] { fs::permissions(top / "run.sh", fs::perms::owner_exec, fs::perm_options::add); }, true},
      {"a file staged in the project", [&] { f.repo.git({"add", "scratch/seen.txt"}); }, false},
      {"an untracked link made a folder", [&] {
         fs::remove(top / "link_to_guide");
         write_bytes(top / "link_to_guide/inside", "i\n");
       }, true},
      {"a commit in the project", [&] { f.repo.git({"commit", "-q", "-m", "more"}); }, true},
      {"nothing after the commit", [] {}, false},
  };
  std::optional<cp::RestorePoint> last;
  ASSERT_NO_FATAL_FAILURE(take_steps(steps, paths, top, plain, last));
  auto files = tree_files(paths, last->commit);
  for (const char* out : {".env.local", "keys/server.pem", "keys/id_ed25519", "trace.log", "build/out.o",
                          "gone.txt.missing", "notes/.env.production", "notes/new.txt"}) {
    EXPECT_FALSE(holds(files, out)) << out;
  }
  for (const char* in : {".env", "was_file/now_inside.txt", "was_dir", "scratch/seen.txt", "gone.txt",
                         "link_to_guide/inside", "empty_tracked", "big.bin"}) {
    EXPECT_TRUE(holds(files, in)) << in;
  }
}

// Without deletions the last point's index stands in for the project's:
// the files it took in that leave the point must leave it again.
TEST(RestorePointReuse, TheLastPointsIndexFollowsTheFolder) {
  test_support::TempHome home;
  GitRepo repo;
  const fs::path top = repo.path();
  repo.write("a/one.txt", "one\n");
  repo.write("a/b/two.txt", "two\n");
  repo.write("c/three.txt", "three\n");
  repo.commit("base");
  repo.write("u/new.txt", "new\n");
  repo.write("u/also.txt", "also\n");
  cp::RepoPaths paths = open_store(top, home.path() / "store");
  const fs::path plain = home.path() / "plain";
  const Step steps[] = {
      {"untracked files", [] {}, true},
      {"a tracked file changed", [&] { write_bytes(top / "a/b/two.txt", "two and more\n"); }, true},
      {"an untracked file changed", [&] { write_bytes(top / "u/new.txt", "newer\n"); }, true},
      {"an untracked file over the limit", [&] { write_size(top / "u/new.txt", cp::kMaxUntrackedFile + 1); }, true},
      {"an untracked file ignored", [&] { write_bytes(top / ".gitignore", "also.txt\n"); }, true},
      {"an untracked file deleted", [&] { fs::remove(top / ".gitignore"); }, true},
      {"an untracked file made a folder", [&] {
         fs::remove(top / "u/also.txt");
         write_bytes(top / "u/also.txt/in.txt", "in\n");
       }, true},
      {"a tracked file made a folder", [&] {
         fs::remove(top / "c/three.txt");
         write_bytes(top / "c/three.txt/in.txt", "in\n");
       }, true},
      {"nothing", [] {}, false},
  };
  std::optional<cp::RestorePoint> last;
  ASSERT_NO_FATAL_FAILURE(take_steps(steps, paths, top, plain, last));
}

TEST(RestorePointReuse, AnUntouchedFolderIsTheSamePointWithoutRewritingItsIndex) {
  test_support::TempHome home;
  Folder f;
  age_files(f.repo.path());
  cp::RepoPaths paths = open_store(f.repo.path(), home.path() / "store");
  Result<cp::RestorePoint> first = cp::write_restore_point(paths, std::nullopt);
  ASSERT_TRUE(first) << first.error().text();
  struct stat before {};
  ASSERT_EQ(::stat((paths.store / "point-index").c_str(), &before), 0);
  for (int i = 0; i < 2; ++i) {
    Result<cp::RestorePoint> again = cp::write_restore_point(paths, *first);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->commit, first->commit);
  }
  struct stat after {};
  ASSERT_EQ(::stat((paths.store / "point-index").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // no git pass wrote it again
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST(RestorePointReuse, NoSingleRewrittenFileGoesUnnoticed) {
  test_support::TempHome home;
  Folder f;
  const fs::path top = f.repo.path();
  age_files(top);
  cp::RepoPaths paths = open_store(top, home.path() / "store");
  Result<cp::RestorePoint> start = cp::write_restore_point(paths, std::nullopt);
  ASSERT_TRUE(start) << start.error().text();
  std::optional<cp::RestorePoint> last = *start;
  // Every file the point holds, tracked or not, one at a time.
  for (const std::string& file : tree_files(paths, start->commit)) {
    const fs::path p = top / file;
    if (fs::is_symlink(p) || fs::file_size(p) == 0) continue;
    rewrite_keeping_time(p);
    Result<cp::RestorePoint> point = cp::write_restore_point(paths, last);
    ASSERT_TRUE(point) << file << ": " << point.error().text();
    EXPECT_NE(point->tree, last->tree) << file;
    EXPECT_EQ(point->tree, plain_tree(top, home.path() / "plain")) << file;
    last = *point;
  }
  // A state file or saved index that is damaged or gone only costs the long way.
  for (const char* name : {"point-index", "point-state"}) {
    write_bytes(top / "docs/guide.md", std::string("guide for ") + name + "\n");
    write_bytes(paths.store / name, "DIRC broken");
    Result<cp::RestorePoint> point = cp::write_restore_point(paths, last);
    ASSERT_TRUE(point) << name;
    EXPECT_EQ(point->tree, plain_tree(top, home.path() / "plain")) << name;
    last = *point;
  }
}

}  // namespace
}  // namespace checkpoint_test
