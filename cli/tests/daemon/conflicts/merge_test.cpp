// Merges simulated on real git in temporary repositories, and the readers of
// git's answers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/conflicts/forecast_state.h"
#include "core/proto/conflicts.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
namespace cf = vorod::conflicts;
using test_support::GitRepo;

// A repository whose branches "a" and "b" start from one commit of `files`
// and then each commit their own version of them.
struct Branches {
  test_support::TempHome home;
  GitRepo repo;
  std::string a;
  std::string b;
  std::string base;

  // start(), side_a() and side_b() must run in this order, since each commits on the branch that
  // the one before left checked out. This one leaves "a" checked out.
  void start(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, text] : files) repo.write(path, text);
    repo.commit("base");
    base = head();
    repo.git({"checkout", "-q", "-b", "a"});
  }
  void side_a(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, text] : files) repo.write(path, text);
    repo.commit("a");
    a = head();
    // Going back to the base commit before making "b" keeps a's commit out of b's history, so the
    // two branches really diverge.
    repo.git({"checkout", "-q", base});
    repo.git({"checkout", "-q", "-b", "b"});
  }
  void side_b(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, text] : files) repo.write(path, text);
    repo.commit("b");
    b = head();
    // Ends on main with nothing uncommitted, so a later `git status` shows only what the merge
    // code might have changed.
    repo.git({"checkout", "-q", "main"});
  }
  std::string head() const {
    // git ends its answer with a newline, which would otherwise become part of the commit id.
    std::string h = repo.git({"rev-parse", "HEAD"});
    while (!h.empty() && (h.back() == '\n' || h.back() == ' ')) h.pop_back();
    return h;
  }
  fs::path objects() const { return cf::objects_dir(repo.path()); }
  // The repository's own objects are only read, through this list; what a merge writes goes to
  // objects(). Both are needed to resolve a merged tree, because it refers to blobs in either
  // place.
  std::vector<std::string> alternates() const { return {(repo.path() / ".git" / "objects").string()}; }
};

TEST(ConflictMerge, SameLineChangedTwiceGivesOneLinesHunk) {
  Branches r;
  r.start({{"f", "1\n2\n3\n"}});
  r.side_a({{"f", "1\nONE\n3\n"}});
  r.side_b({{"f", "1\nTWO\n3\n"}});
  auto files = cf::detail_of(r.repo.path(), r.objects(), r.alternates(), r.a, r.b);
  ASSERT_TRUE(files) << files.error().text();
  ASSERT_EQ(files->size(), 1u);
  const intel::ConflictFile& f = files->front();
  EXPECT_EQ(f.path, "f");
  EXPECT_EQ(f.kind, intel::ConflictKind::Lines);
  ASSERT_EQ(f.hunks.size(), 1u);
  EXPECT_EQ(f.hunks[0].line, 2u);
  EXPECT_EQ(f.hunks[0].a, std::vector<std::string>{"ONE"});
  EXPECT_EQ(f.hunks[0].b, std::vector<std::string>{"TWO"});
  EXPECT_EQ(f.hunks[0].before, std::vector<std::string>{"1"});
  EXPECT_EQ(f.hunks[0].after, std::vector<std::string>{"3"});
  EXPECT_EQ(f.more, 0u);
  // Nothing of the user's repository moved: the merged tree lives in the private folder.
  EXPECT_EQ(r.repo.git({"status", "--porcelain"}), "");
  EXPECT_TRUE(fs::exists(r.objects()));
}

// The pair (a, base) is clean because base is an ancestor of a, so the batch mixes both kinds of
// answer. Only b changes g, so g conflicts in none of the pairs.
TEST(ConflictMerge, BatchAnswersEveryPairInOrder) {
  Branches r;
  r.start({{"f", "1\n2\n3\n"}, {"g", "x\n"}});
  r.side_a({{"f", "1\nONE\n3\n"}});
  r.side_b({{"f", "1\nTWO\n3\n"}, {"g", "y\n"}});
  auto outcomes = cf::merge_tree(r.repo.path(), r.objects(), r.alternates(),
                                 {{r.a, r.b}, {r.a, r.base}, {r.b, r.a}});
  ASSERT_TRUE(outcomes) << outcomes.error().text();
  ASSERT_EQ(outcomes->size(), 3u);
  EXPECT_FALSE((*outcomes)[0].clean);
  ASSERT_EQ((*outcomes)[0].files.size(), 1u);
  EXPECT_EQ((*outcomes)[0].files[0].path, "f");
  // All three versions of f exist: the ancestor's, the first side's and the second side's.
  EXPECT_EQ((*outcomes)[0].files[0].stages, cf::kStage1 | cf::kStage2 | cf::kStage3);
  EXPECT_TRUE((*outcomes)[1].clean);
  EXPECT_FALSE((*outcomes)[2].clean);

  // Blobs are asked for by merged tree and path. The trees were written by the merge above, so
  // read_blobs() needs the same objects folder and alternates.
  std::vector<cf::BlobRequest> requests{{(*outcomes)[0].tree, "f"},
                                        {(*outcomes)[0].tree, "missing"},
                                        {(*outcomes)[0].tree, "line\nfeed"},
                                        {(*outcomes)[1].tree, "g"}};
  auto blobs = cf::read_blobs(r.repo.path(), r.objects(), r.alternates(), requests);
  ASSERT_TRUE(blobs) << blobs.error().text();
  EXPECT_EQ(blobs->size(), 2u);  // the missing path and the one with a line feed get nothing
  // In a conflicted tree the file holds git's conflict markers, the text that parse_hunks() takes
  // apart.
  EXPECT_NE(blobs->at({(*outcomes)[0].tree, "f"}).text.find("<<<<<<<"), std::string::npos);
  // This tree merges a with base, and neither of them touched g, so b's "y" is not in it.
  EXPECT_EQ(blobs->at({(*outcomes)[1].tree, "g"}).text, "x\n");
}

TEST(ConflictMerge, RefusesRevisionsThatAreNotCommitIds) {
  Branches r;
  r.start({{"f", "1\n"}});
  // "main" and "HEAD~1" are names git itself would resolve, and the middle one has the form of an
  // option. All three are refused because a revision must be a plain commit id.
  for (std::string bad : {"main", "--output=/tmp/x", "HEAD~1"}) {
    auto outcomes = cf::merge_tree(r.repo.path(), r.objects(), r.alternates(), {{bad, r.base}});
    ASSERT_FALSE(outcomes) << bad;
    EXPECT_EQ(outcomes.error().message(), "not a commit id: " + bad);
  }
}

TEST(ConflictMerge, EightFilesTwoOfThemLockFilesGiveFiveOfTheOthers) {
  Branches r;
  // Six ordinary files and two lock files, mixed so that the lock files fall inside the first five
  // places and must be passed over, not counted.
  std::vector<std::string> names{"a.txt", "b.txt", "Cargo.lock", "c.txt", "d.txt", "web/package-lock.json",
                                 "e.txt", "f.txt"};
  std::vector<std::pair<std::string, std::string>> base, one, two;
  for (const std::string& n : names) {
    base.push_back({n, "start\n"});
    one.push_back({n, "one\n"});
    two.push_back({n, "two\n"});
  }
  r.start(base);
  r.side_a(one);
  r.side_b(two);
  auto files = cf::detail_of(r.repo.path(), r.objects(), r.alternates(), r.a, r.b);
  ASSERT_TRUE(files) << files.error().text();
  std::vector<std::string> got;
  for (const auto& f : *files) {
    got.push_back(f.path);
    EXPECT_EQ(f.kind, intel::ConflictKind::Lines) << f.path;
  }
  // The list stops at five files, so f.txt is left out although it conflicts too.
  EXPECT_EQ(got, (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}));

  auto outcomes = cf::merge_tree(r.repo.path(), r.objects(), r.alternates(), {{r.a, r.b}});
  ASSERT_TRUE(outcomes);
  std::vector<cf::PairResult> results;
  // No blobs are passed: the paths alone are enough to set the lock files apart. Here all six
  // ordinary files are kept, so the limit of five belongs to detail_of().
  cf::classify(*outcomes, {}, results);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].files.size(), 6u);
  EXPECT_EQ(results[0].generated, (std::vector<std::string>{"Cargo.lock", "web/package-lock.json"}));
}

TEST(ConflictMerge, DeletedBinaryAndAdjacentFiles) {
  Branches r;
  // The length is given because a string built from the bare literal would stop at the zero byte
  // and hold only "a".
  std::string bin("a\0b", 3);
  r.start({{"gone", "keep\n"}, {"blob.bin", bin}, {"near", "1\n2\n3\n"}});
  // Removed while "a" is checked out, so that side_a() commits the removal with its own files. On
  // "b" the file still exists and is changed, which makes it deleted on one side and edited on the
  // other.
  r.repo.git({"rm", "-q", "gone"});
  // In "near" each side adds a line between 1 and 2 and replaces nothing, so no line of the
  // ancestor is changed by both.
  r.side_a({{"blob.bin", std::string("x\0y", 3)}, {"near", "1\nA\n2\n3\n"}});
  r.side_b({{"gone", "changed\n"}, {"blob.bin", std::string("p\0q", 3)}, {"near", "1\nB\n2\n3\n"}});
  auto outcomes = cf::merge_tree(r.repo.path(), r.objects(), r.alternates(), {{r.a, r.b}});
  ASSERT_TRUE(outcomes) << outcomes.error().text();
  std::vector<cf::BlobRequest> requests;
  for (const auto& p : (*outcomes)[0].files) requests.push_back({(*outcomes)[0].tree, p.path});
  auto blobs = cf::read_blobs(r.repo.path(), r.objects(), r.alternates(), requests);
  ASSERT_TRUE(blobs);
  std::vector<cf::PairResult> results;
  cf::classify(*outcomes, *blobs, results);
  ASSERT_EQ(results.size(), 1u);
  std::map<std::string, cf::PairFileKind> kinds;
  for (const auto& f : results[0].files) kinds[f.path] = f.kind;
  EXPECT_EQ(kinds["gone"], cf::PairFileKind::Deleted);
  EXPECT_EQ(kinds["blob.bin"], cf::PairFileKind::Binary);
  // Both sides inserted at one place of a file the ancestor has: adjacent, not conflicting.
  EXPECT_FALSE(kinds.contains("near"));
  EXPECT_EQ(results[0].adjacent, std::vector<std::string>{"near"});
}

TEST(ConflictMerge, ParsesMergeTreeRecords) {
  using namespace std::string_literals;
  // A record is a status, a tree and then the file entries, each ended by a zero byte, with one
  // more zero byte to close it. The `s` suffix keeps those zero bytes in the string.
  auto two_clean = cf::parse_merge_tree("1\0t1\0\0"s "1\0t2\0\0"s, 2);
  ASSERT_TRUE(two_clean);
  EXPECT_TRUE((*two_clean)[0].clean && (*two_clean)[1].clean);
  EXPECT_TRUE((*two_clean)[1].files.empty());
  EXPECT_EQ((*two_clean)[1].tree, "t2");

  // The literal is split after "\0" because "\0100" would be read as the octal escape \010
  // followed by a 0.
  auto stages = cf::parse_merge_tree("0\0t\0" "100644 x 1\tsp ace\0" "100644 y 2\tsp ace\0" "100644 z 3\tsp ace\0\0"s, 1);
  ASSERT_TRUE(stages);
  ASSERT_EQ((*stages)[0].files.size(), 1u);
  // The three entries of one path become one file with a bit for each stage: 1, 2 and 3 set 2 + 4
  // + 8, which is 0b1110. The path is what follows the tab, so its space survives.
  EXPECT_EQ((*stages)[0].files[0], (cf::ConflictedPath{"sp ace", 0b1110}));

  struct Case {
    std::string out;
    std::size_t pairs;
    std::string error;
  };
  // The status is compared as a whole field, so "10" is not taken for a 1. Stages other than 1 to
  // 3 and entries without a tab are refused, and in the last case two good records for three pairs
  // fail the whole answer.
  for (const Case& c : std::vector<Case>{
           {"2\0t\0\0"s, 1, "unexpected git merge-tree output: 2"},
           {"10\0t\0\0"s, 1, "unexpected git merge-tree output: 10"},
           {"1\0\0"s, 1, "git merge-tree returned no tree"},
           {"0\0t\0\0"s, 1, "git merge-tree reported a conflict with no files"},
           {"0\0t\0" "100644 x 4\tf\0\0"s, 1, "unexpected git merge-tree output: 100644 x 4\tf"},
           {"0\0t\0" "no tab\0\0"s, 1, "unexpected git merge-tree output: no tab"},
           {"1\0t\0\0"s "1\0t\0\0"s, 3, "git merge-tree respondeu 2 de 3 pares"},
       }) {
    auto got = cf::parse_merge_tree(c.out, c.pairs);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST(ConflictMerge, ParsesHunks) {
  // The part between "|||||||" and "=======" is the ancestor's text. It is optional: the inputs
  // further down have none.
  auto one = cf::parse_hunks("<<<<<<< ours\nA\n||||||| base\nO\n=======\nB\n>>>>>>> theirs\n");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].line, 1u);
  EXPECT_TRUE(one[0].before.empty());
  EXPECT_EQ(one[0].a, std::vector<std::string>{"A"});
  EXPECT_EQ(one[0].ancestor, std::vector<std::string>{"O"});
  EXPECT_EQ(one[0].b, std::vector<std::string>{"B"});

  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "c" + std::to_string(i) + "\n";
  auto late = cf::parse_hunks(ten + "<<<<<<<\n======= not a separator\n=======\n>>>>>>>\n");
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].line, 11u);
  EXPECT_EQ(late[0].before, (std::vector<std::string>{"c8", "c9", "c10"}));
  EXPECT_EQ(late[0].a, std::vector<std::string>{"======= not a separator"});

  auto two = cf::parse_hunks("<<<<<<<\na\n=======\nb\n>>>>>>>\nx\r\ny\n<<<<<<<\nc\n=======\nd\n>>>>>>>\nz\n<<<<<<<\nopen\n");
  ASSERT_EQ(two.size(), 2u);  // the one left open is dropped
  // The lines between two hunks serve both, as what follows the first and what precedes the
  // second. The carriage return after x is dropped.
  EXPECT_EQ(two[0].after, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(two[1].before, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(two[1].line, 4u);
  EXPECT_EQ(two[1].after, std::vector<std::string>{"z"});
}

TEST(ConflictMerge, GeneratedFiles) {
  // A file counts by its exact name in any folder, by ending in ".snap", or by lying in a
  // __snapshots__ folder.
  for (std::string yes : {"web/package-lock.json", "package-lock.json", "Cargo.lock", "ui/__snapshots__/Button.test.tsx",
                          ".snap", "home.snap", "a/go.sum"}) {
    EXPECT_TRUE(cf::is_generated_file(yes)) << yes;
  }
  // Case matters and the whole name must match. "src/__snapshots__" is a file with that name, not
  // something inside such a folder; the trailing slash in the check below makes the difference.
  for (std::string no : {"Package-lock.json", "package-lock.json.bak", "cargo.lock", "src/__snapshots__", "snap", "x/"}) {
    EXPECT_FALSE(cf::is_generated_file(no)) << no;
  }
  EXPECT_TRUE(cf::is_generated_file("__snapshots__/"));
}

TEST(ConflictMerge, ReadsGitVersions) {
  using V = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    std::string text;
    V version;
    bool ok;
  };
  // Only the first two numbers are read, so ".windows.1" does no harm. They are compared as a pair
  // against 2.39, which is why 3.0 passes although 0 is less than 39. Text without both numbers
  // gives no version, and that is never good enough.
  for (const Case& c : std::vector<Case>{{"git version 2.39.5\n", V{{2, 39}}, true},
                                         {"git version 2.38.1", V{{2, 38}}, false},
                                         {"git version 2.45.1.windows.1", V{{2, 45}}, true},
                                         {"git version 3.0.0", V{{3, 0}}, true},
                                         {"git version +2.40", V{{2, 40}}, true},
                                         {"git version 2", std::nullopt, false},
                                         {"git version", std::nullopt, false},
                                         {"git version 2.x", std::nullopt, false}}) {
    EXPECT_EQ(cf::parse_git_version(c.text), c.version) << c.text;
    EXPECT_EQ(cf::version_ok(c.version), c.ok) << c.text;
  }
  // This form goes into the message that says why the forecast is off, so it is fixed to the
  // letter.
  EXPECT_EQ(cf::version_text(V{{2, 38}}), "Some((2, 38))");
  EXPECT_EQ(cf::version_text(std::nullopt), "None");
}

// A `git` on PATH that answers every merge with two clean records.
class GitShim {
 public:
  // The script's body comes from the test and decides the answer. The shim must be a named
  // variable that lives through the call under test, since PATH is changed only while it exists.
  explicit GitShim(const std::string& body) {
    const fs::path git = dir_.write("git", "#!/bin/sh\n" + body);
    ::chmod(git.c_str(), 0755);
    // The script's folder goes first so that its git is found before the real one. The old PATH
    // stays behind it because the scripts still need cat.
    path_.emplace("PATH", dir_.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
  }

 private:
  // Declared before path_, so it is destroyed after it: the folder still exists for as long as
  // PATH points at it.
  test_support::TempDir dir_{"voro-git-shim"};
  std::optional<test_support::ScopedEnv> path_;
};

TEST(ConflictMerge, ShimAnsweringTwoOfThreePairsFails) {
  test_support::TempHome home;
  // `cat` reads the pairs to the end, so the caller isn't writing to a closed pipe. The doubled
  // backslashes leave "\0" for printf, which turns it into a zero byte.
  GitShim shim("cat >/dev/null\nprintf '1\\0t\\0\\0'\nprintf '1\\0t\\0\\0'\n");
  // Forty hex digits have the form of a commit id and pass the check on revisions; the shim never
  // looks the commit up.
  const std::string id(40, 'a');
  auto got = cf::merge_tree(home.path(), home.path() / "objects", {}, {{id, id}, {id, id}, {id, id}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "git merge-tree respondeu 2 de 3 pares");
}

TEST(ConflictMerge, ShimFailingReportsItsError) {
  test_support::TempHome home;
  GitShim shim("cat >/dev/null\necho '  fatal: bad object  ' >&2\nexit 128\n");
  const std::string id(40, 'a');
  auto got = cf::merge_tree(home.path(), home.path() / "objects", {}, {{id, id}});
  ASSERT_FALSE(got);
  // The spaces around git's message are trimmed before it is added to the error.
  EXPECT_EQ(got.error().message(), "git merge-tree failed: fatal: bad object");
}

TEST(ConflictMerge, OldGitTurnsTheForecastOff) {
  test_support::TempHome home;
  GitShim shim("echo 'git version 2.38.1'\n");
  const fs::path err = home.path() / "stderr";
  const int fd = ::open(err.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Keeps the real stderr so that it can be put back; until then everything the process writes to
  // descriptor 2 goes to the file.
  const int saved = ::dup(2);
  ::dup2(fd, 2);
  cf::start(std::make_shared<vorod::DaemonState>());
  const std::string line = "conflict forecast off: needs git 2.39 or newer (found Some((2, 38)))";
  // The line may be written after start() has returned, so the file is polled instead of being
  // read once.
  const bool seen = test_support::wait_until([&] { return home.read("stderr").find(line) != std::string::npos; });
  ::dup2(saved, 2);
  ::close(saved);
  ::close(fd);
  EXPECT_TRUE(seen) << home.read("stderr");
  EXPECT_FALSE(cf::forecast_on());
  cf::notify(cf::ProjectChanged{home.path()});  // dropped, never waits
}

// A colon separates the entries of this variable, so "/b:c" would be read as two folders. The
// whole list is given up, "/a" included, not just the entry with the colon.
TEST(ConflictMerge, AlternateWithColonMeansNoAlternates) {
  test_support::TempHome home;
  runner::Command c = cf::git_command(home.path(), home.path() / "objects", {"/a", "/b:c"});
  runner::Command plain = cf::git_command(home.path(), home.path() / "objects", {"/a", "/b"});
  auto value = [](const runner::Command& cmd) {
    for (const auto& [k, v] : *cmd.env) {
      if (k == "GIT_ALTERNATE_OBJECT_DIRECTORIES") return v;
    }
    // Tells a variable that is absent from one that is set but empty; the first case expects the
    // empty one.
    return std::string("<unset>");
  };
  EXPECT_EQ(value(c), "");
  EXPECT_EQ(value(plain), "/a:/b");
  // Nothing else in this test makes the folder, so building the command is what creates it.
  EXPECT_TRUE(fs::is_directory(home.path() / "objects"));
}

}  // namespace
