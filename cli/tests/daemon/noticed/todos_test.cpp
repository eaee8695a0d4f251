// The TODO scan: markers in added lines, the files never read, the commits
// kept from git's log, and scans of real repositories on a driven clock, with
// a git on PATH that logs each call.
#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/noticed/noticed.h"
#include "cli/daemon/runtime/signals.h"
#include "cli/tests/daemon/double/sessions.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/times.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

namespace nt = vorod::noticed;

TEST(TodoText, TakesTheFirstMarkerThatStandsAlone) {
  struct Case {
    std::string line;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"  // TODO: handle errors */", "TODO: handle errors"},
      {"/* TODO: close it */*/", "TODO: close it"},
      {"/* TODO: one mark stays */ */", "TODO: one mark stays */"},
      {"<!-- FIXME later -->", "FIXME later"},
      {"const TODOS = 1;", std::nullopt},
      {"MY_TODO();", std::nullopt},
      {"// todo: lower case", std::nullopt},
      {"// éTODO: a letter before", std::nullopt},
      {"// FIXME: and TODO: both", "TODO: both"},
      {"x = 1; // FIXME(me): soon", "FIXME(me): soon"},
      {"TODO", "TODO"},
      {"TODOS and then TODO: the second", "TODO: the second"},
  };
  for (const Case& c : cases) EXPECT_EQ(nt::todo_text(c.line), c.text) << c.line;
  // The text is cut to 160 characters including the ellipsis: 159 ASCII bytes plus 3 for "…" make
  // 162 bytes.
  EXPECT_EQ(nt::todo_text("// TODO " + std::string(300, 'x'))->size(), 160u + 2);  // the "…" takes three bytes
}

TEST(TodoText, NeverReadsGeneratedOrLockFiles) {
  for (const char* path : {"node_modules/x/a.js", "dist/app.js", "src/vendor/lib.c", "app.min.js", "yarn.lock",
                           "package-lock.json", "pnpm-lock.yaml", "__snapshots__/a.test.ts.snap", "a/build/b.ts",
                           ".next/x.js", "target/a.rs"}) {
    EXPECT_TRUE(nt::todo_path_skipped(path)) << path;
  }
  // These only resemble the skipped names. Folder names must match a whole path component, at
  // whatever depth, so "builder" is not "build" and "distance.ts" is not "dist".
  for (const char* path : {"src/app.ts", "builder/a.ts", "distance.ts", "lock.ts", "README.md"}) {
    EXPECT_FALSE(nt::todo_path_skipped(path)) << path;
  }
}

std::string commit_entry(const std::string& hash, std::uint64_t seconds, const std::string& subject,
                         const std::string& body, const std::string& patch) {
  // Mirrors the layout the reader splits: 0x1e opens each commit, and 0x1f parts hash, time in
  // seconds, subject, body and patch.
  return "\x1e" + hash + "\x1f" + std::to_string(seconds) + "\x1f" + subject + "\x1f" + body + "\x1f" + patch;
}

TEST(TodoLog, KeepsTheUsersOwnCommitsWithOneToTenMarkers) {
  const std::string patch =
      "\ndiff --git a/src/a.ts b/src/a.ts\n--- a/src/a.ts\n+++ b/src/a.ts\n@@ -40,2 +42,3 @@ fn\n"
      "-// TODO: old, deleted\n+// TODO: one\r\n+plain\n+// FIXME: three\n"
      "+++ b/yarn.lock\n@@ -0,0 +1 @@\n+# TODO: never\n+++ /dev/null\n@@ -1 +0,0 @@\n+// TODO: none\n";
  auto many = [](int n) {
    std::string p = "\n+++ b/m.ts\n@@ -0,0 +1," + std::to_string(n) + " @@\n";
    for (int i = 0; i < n; ++i) p += "+// TODO " + std::to_string(i) + "\n";
    return p;
  };
  // Only "aaa" and "ddd" are kept. The others fall to one rule each: a subject starting with
  // "voro:", a co-author line (indented and in capitals here), eleven markers, a time before the
  // limit, and too few fields. The last record is joined with + because the "b" of "broken" is a
  // hex digit and would be read into the escape if it followed in the same literal.
  const std::string log = commit_entry("aaa", 2000, "Add the cart ", "Add the cart\n", patch) +
                          commit_entry("bbb", 2000, "voro: restore", "voro: restore\n", patch) +
                          commit_entry("ccc", 2000, "Pair work", "Pair work\n\n  CO-AUTHORED-by: X <x@y>\n", patch) +
                          commit_entry("ddd", 2000, "Ten", "Ten\n", many(10)) +
                          commit_entry("eee", 2000, "Eleven", "Eleven\n", many(11)) +
                          commit_entry("fff", 999, "Rebased in", "Rebased in\n", patch) + "\x1e" + "broken\x1fpiece";
  // The limit is in milliseconds while the log has seconds, so 999 s becomes 999'000 and falls
  // short of 1'000'000, and 2000 s passes.
  const std::vector<nt::TodoFinding> found = nt::read_todo_log("/w/shop", log, 1'000'000);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].commit, "aaa");
  EXPECT_EQ(found[0].subject, "Add the cart");
  EXPECT_EQ(found[0].at, 2'000'000u);
  EXPECT_EQ(found[0].project, "/w/shop");
  ASSERT_EQ(found[0].items.size(), 2u);
  EXPECT_EQ(found[0].items[0].file, "src/a.ts");
  EXPECT_EQ(found[0].items[0].line, 42u);
  EXPECT_EQ(found[0].items[0].text, "TODO: one");
  EXPECT_EQ(found[0].items[1].line, 44u);
  EXPECT_EQ(found[0].items[1].text, "FIXME: three");
  EXPECT_EQ(found[1].commit, "ddd");
  EXPECT_EQ(found[1].items.size(), 10u);
}

// A git on PATH that logs its arguments, one call a line, then runs the real one.
class GitLog {
 public:
  GitLog() {
    // Looked up before PATH is changed. The script must call the real git by its full path, since
    // a plain "git" would find the script again and never end.
    const std::optional<std::filesystem::path> real = paths::find_executable("git", std::getenv("PATH"));
    bin_.write("git", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (bin_.path() / "calls").string() + "'\nexec '" +
                          real->string() + "' \"$@\"\n");
    // A freshly written file is not executable, and a search of PATH would pass it over.
    std::filesystem::permissions(bin_.path() / "git", std::filesystem::perms::owner_all);
    // The folder goes in front so that the script is found before the real git.
    path_.emplace("PATH", bin_.path().string() + ":" + std::getenv("PATH"));
  }
  // Gives an empty list when no call has been made since clear(), because a missing file simply
  // yields no lines.
  std::vector<std::string> calls() const {
    std::ifstream in(bin_.path() / "calls");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void clear() const { std::filesystem::remove(bin_.path() / "calls"); }

 private:
  test_support::TempDir bin_{"voro-git-bin"};
  // Optional because the new PATH can only be set once the script exists, in the constructor's
  // body.
  std::optional<test_support::ScopedEnv> path_;
};

class TodoScan : public ::testing::Test {
 protected:
  // The scan compares commits with the configured e-mail, so the repository needs one before a
  // commit can count as the user's own.
  TodoScan() { repo.git({"config", "user.email", "test@example.com"}); }

  // A view of an agent idle in the repository for three minutes.
  vorod::culprit::SessionView idle_in(const test_support::GitRepo& r, proto::Status status = proto::Status::Idle) {
    // Carries the folder in its resolved form as well as the one given. The start of the status is
    // fixed at creation, so a view kept across rounds grows more idle as now moves on.
    return {procs::resolve_path(r.path()), r.path(), proto::SessionId::random(), now - 180'000, status};
  }
  nt::RoundReport round(const std::vector<vorod::culprit::SessionView>& views) {
    nt::RoundInput in;
    in.on = true;
    in.now = now;
    in.mono = mono;
    in.views = views;
    return nt::noticed_loop(*board.state, in);
  }

  test_double::Board board;
  test_support::GitRepo repo;
  // Driven a little behind the wall clock, so that real commits count as new.
  std::uint64_t now = times::now_ms() - 10'000;
  // The minute between scans runs on this clock: the tests that move only mono still get their
  // next scan.
  std::uint64_t mono = 1'000'000;
};

TEST_F(TodoScan, TheUsersNewTodoBecomesACardAMinuteLater) {
  const std::vector<vorod::culprit::SessionView> views = {idle_in(repo)};
  repo.write("src/old.ts", "// TODO: from before the first look\n");
  repo.commit("Old work");
  round(views);
  EXPECT_TRUE(nt::build_list().empty()) << "the first look only registers HEAD";
  const std::string first_head = repo.git({"rev-parse", "HEAD"});
  // Git's output ends in a newline and the stored head does not, hence the one added here and the
  // pop_back() calls elsewhere.
  EXPECT_EQ(nt::lock().state.todo_heads[repo.path().string()] + "\n", first_head);

  repo.write("src/app.ts", "export const app = 1;\n// TODO: handle errors */\n");
  repo.commit("Add the app");
  std::string hash = repo.git({"rev-parse", "HEAD"});
  hash.pop_back();
  // Within the minute nothing is scanned.
  mono += 59'999;
  round(views);
  EXPECT_TRUE(nt::build_list().empty());
  // Completes exactly 60'000 ms since the first look, the earliest moment for the next scan.
  mono += 1;
  now += 60'000;
  round(views);
  const std::vector<intel::Suggestion> cards = nt::build_list();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].title, "You left a TODO in app.ts");
  EXPECT_EQ(cards[0].request, "In commit " + hash.substr(0, 7) +
                                  " (Add the app), this TODO was left:\n- src/app.ts:2: TODO: handle errors\n"
                                  "Resolve each one or explain why one should wait.");
  EXPECT_EQ(cards[0].key, nt::card_key(repo.path(), intel::Source::Todo, hash));
}

TEST_F(TodoScan, BusyAgentsAndUnknownAuthorsGiveNothingButHeadsMove) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    proto::Status status;
    std::uint64_t idle_for;
  };
  // Each case spoils one condition. In the second the agent has been idle for 120'000 ms by the
  // scanning round, which is still too short, while the 240'000 ms reached in the test above is
  // enough.
  const std::vector<Case> cases = {
      {"an agent works there", [] {}, proto::Status::Working, 180'000},
      {"an agent went idle a minute ago", [] {}, proto::Status::Idle, 60'000},
      {"someone else committed", [this] { repo.git({"config", "user.email", "other@example.com"}); },
       proto::Status::Idle, 180'000},
      {"no e-mail is configured", [this] { repo.git({"config", "--unset", "user.email"}); }, proto::Status::Idle,
       180'000},
  };
  for (const Case& c : cases) {
    // Undoes what the setup of an earlier case did to the e-mail.
    repo.git({"config", "user.email", "test@example.com"});
    vorod::culprit::SessionView view = idle_in(repo, c.status);
    view.status_since = now - c.idle_for;
    // Registers the present HEAD, so that the commit made below is the only new one in the second
    // round.
    round({view});
    c.setup();
    repo.write("src/app.ts", std::string("// TODO: ") + c.what + "\n");
    repo.commit(c.what);
    mono += 60'000;
    now += 60'000;
    round({view});
    EXPECT_TRUE(nt::build_list().empty()) << c.what;
    std::string head = repo.git({"rev-parse", "HEAD"});
    head.pop_back();
    // The head moves on even though nothing was reported, so these commits are not brought up by a
    // later scan.
    EXPECT_EQ(nt::lock().state.todo_heads[repo.path().string()], head) << c.what;
    // Lets a minute pass so that the first round of the next case is a scan too and is not skipped
    // as too early.
    mono += 60'000;
    now += 60'000;
  }
}

TEST_F(TodoScan, UnchangedHeadsCostOneRevParseEachAndAPlantedHeadNeverReachesGit) {
  std::vector<std::unique_ptr<test_support::GitRepo>> repos;
  std::vector<vorod::culprit::SessionView> views;
  for (int i = 0; i < 20; ++i) {
    repos.push_back(std::make_unique<test_support::GitRepo>());
    views.push_back(idle_in(*repos.back()));
  }
  // An edited signals.json: a head that git would read as an option.
  {
    signals::Noticed planted;
    planted.todo_heads[repos[0]->path().string()] = "--output=x";
    signals::set_noticed(planted);
  }
  // Created after the repositories, so the log holds no calls from setting them up.
  GitLog git;
  round(views);
  mono += 60'000;
  round(views);
  const std::vector<std::string> calls = git.calls();
  // Twenty repositories times two rounds. The repository with the planted head costs no more than
  // the rest: the value is dropped and the real HEAD registered as on a first look.
  EXPECT_EQ(calls.size(), 40u);
  for (const std::string& call : calls) {
    EXPECT_TRUE(call.ends_with(" rev-parse HEAD")) << call;
    EXPECT_EQ(call.find("--output"), std::string::npos) << call;
  }
  EXPECT_EQ(nt::lock().state.todo_heads.size(), 20u);

  // A moved HEAD costs a config and a log whose range follows --end-of-options.
  repos[3]->write("x.ts", "1\n");
  repos[3]->commit("Move");
  // Emptied after the commit so that only the calls of the next round are counted.
  git.clear();
  mono += 60'000;
  round(views);
  const std::vector<std::string> moved = git.calls();
  // Twenty rev-parse calls as before, plus one config and one log for the repository that moved.
  ASSERT_EQ(moved.size(), 22u);
  const std::string in3 = "-C " + repos[3]->path().string() + " ";
  EXPECT_EQ(std::count(moved.begin(), moved.end(), in3 + "config user.email"), 1);
  auto log = std::find_if(moved.begin(), moved.end(), [&](const std::string& c) { return c.starts_with(in3 + "log "); });
  ASSERT_NE(log, moved.end());
  // After this mark git takes an argument as a revision even if it begins with a dash, a second
  // guard for stored heads.
  EXPECT_NE(log->find(" --end-of-options "), std::string::npos) << *log;
}

}  // namespace
