// `voro undo` as a user meets it: a real daemon, a stand-in for Claude Code
// whose turn (prompt, then stop, through `voro hook claude`) changes files of
// a real git project, `voro log` and `voro undo` run as programs. The project's
// own git data must not move, a hand edit made after the turn must stop the
// undo, and a daemon killed in the middle of an undo finishes it at its next
// start.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/tests/daemon/fake_claude.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

using test_support::kPatience;

// Each time the file "go" appears in the control folder, runs the control
// folder's "round" script, which the test writes.
std::string round_script(const fs::path& control) {
  return test_daemon::go_rounds(control,
                                "  . \"$ctl/round\"\n"
                                "  printf 'round %s done\\n' \"$(cat \"$ctl/name\")\"\n");
}

// Every regular file of the work tree outside .git, with its content.
std::map<std::string, std::string> files_of(const fs::path& top) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    out[fs::relative(it->path(), top).string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

std::string without_colours(const std::string& text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

class UndoLive : public ::testing::Test, protected test_daemon::FakeClaude {
 protected:
  UndoLive() : FakeClaude(round_script, kPatience) {}

  void SetUp() override {
    repo.write("a", "one\ntwo\nthree\n");
    repo.write("c", "to be deleted\n");
    repo.write("z", "left alone\n");
    repo.commit("Add a, c and z");
    project = project_state();
    control.write("prompt.json", Json{{"hook_event_name", "UserPromptSubmit"}, {"prompt", "change things"}}.dump());
    control.write("stop.json", Json{{"hook_event_name", "Stop"}, {"last_assistant_message", "Changed."}}.dump());
    control.write("start", "\"$voro\" hook claude < \"$ctl/prompt.json\"\n");
    control.write("stop", "\"$voro\" hook claude < \"$ctl/stop.json\"\n");
    ASSERT_TRUE(daemon->screen_shows(id, "fake claude ready", kPatience)) << daemon->capture(id);
  }

  // The project's git data that no restore point or undo may change.
  std::string project_state() const {
    return repo.git({"rev-parse", "HEAD"}) + "\n" + repo.git({"for-each-ref"}) + "\n" + repo.git({"ls-files", "-s"}) +
           "\n" + repo.git({"count-objects", "-v"});
  }

  // Runs the control folder's script `name` inside the agent and waits for it.
  void agent_runs(const std::string& name) {
    const std::string round = std::to_string(++rounds_) + "-" + name;
    control.write("name", round);
    control.write("round", control.read(name));
    control.write("go", "");
    ASSERT_TRUE(daemon->screen_shows(id, "round " + round + " done", kPatience)) << daemon->capture(id);
  }

  // A loose object in the session's store: the restore point of the turn's
  // start is written (the project's tree is already known, so the commit is
  // the first object the store gets).
  bool store_has_object() const {
    std::error_code ec;
    const fs::path store = home.path() / "sessions" / id.text() / "objects";
    for (fs::directory_iterator it(store, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().size() == 2 && !fs::is_empty(it->path(), ec)) return true;
    }
    return false;
  }

  std::string log_text() { return without_colours(voro_run::run({"log", id.text()}).out); }

  // A turn that edits a, adds d/e/new.txt and deletes c; returns once `voro
  // log` shows its change.
  void turn() {
    agent_runs("start");
    ASSERT_TRUE(test_support::wait_until([&] { return listed().value("status", "") == "Working"; }, kPatience))
        << listed();
    ASSERT_TRUE(test_support::wait_until([&] { return store_has_object(); }, kPatience));
    // Files the agent is writing would be overwritten under it.
    voro_run::Ran early = voro_run::run({"undo", id.text()});
    EXPECT_NE(0, early.code);
    EXPECT_NE(std::string::npos, early.err.find("is working right now")) << early.err;
    repo.write("a", "one\nTWO\nthree\nfour\n");
    repo.write("d/e/new.txt", "new\n");
    fs::remove(repo.path() / "c");
    turned = files_of(repo.path());
    agent_runs("stop");
    ASSERT_TRUE(test_support::wait_until([&] { return listed().value("status", "") == "Idle"; }, kPatience))
        << listed();
    ASSERT_TRUE(test_support::wait_until([&] { return log_text().find("± changed") != std::string::npos; }, kPatience))
        << log_text();
  }

  std::string project;
  std::map<std::string, std::string> turned;  // the work tree as the turn left it

 private:
  int rounds_ = 0;
};

TEST_F(UndoLive, UndoPutsTheTurnsFilesBackAndASecondUndoBringsThemAgain) {
  const std::map<std::string, std::string> before = files_of(repo.path());
  turn();
  const std::string log = log_text();
  EXPECT_TRUE(std::regex_search(log, std::regex("± changed 3 file\\(s\\) \\+3 −2 \\(before: [0-9a-f]{8}\\)"))) << log;

  voro_run::Ran undo = voro_run::run({"undo", id.text()});
  ASSERT_EQ(0, undo.code) << undo.err;
  EXPECT_TRUE(undo.out.starts_with("3 file(s) of ")) << undo.out;
  EXPECT_TRUE(undo.out.ends_with(" went back to how they were. Running `voro undo` again undoes this.\n")) << undo.out;
  EXPECT_EQ("", repo.git({"status", "--porcelain"}));
  EXPECT_FALSE(fs::exists(repo.path() / "d"));
  EXPECT_EQ(before, files_of(repo.path()));
  EXPECT_EQ(project, project_state());

  voro_run::Ran again = voro_run::run({"undo", id.text()});
  ASSERT_EQ(0, again.code) << again.err;
  EXPECT_TRUE(again.out.starts_with("3 file(s) of ")) << again.out;
  EXPECT_EQ(turned, files_of(repo.path()));
  EXPECT_EQ(project, project_state());
  EXPECT_NE(std::string::npos, log_text().find("↺ restored 3 file(s)")) << log_text();
}

TEST_F(UndoLive, AHandEditOfATurnsFileStopsTheUndoAndAnEditElsewhereSurvivesIt) {
  turn();
  repo.write("a", "my own words\n");
  repo.write("z", "edited by hand\n");
  const std::map<std::string, std::string> edited = files_of(repo.path());
  voro_run::Ran refused = voro_run::run({"undo", id.text()});
  EXPECT_NE(0, refused.code);
  EXPECT_NE(std::string::npos, refused.err.find("undoing would overwrite changes made after the turn to a;"))
      << refused.err;
  EXPECT_EQ(edited, files_of(repo.path()));

  // Only z differs from the turn's end now: the undo goes ahead around it.
  repo.write("a", turned.at("a"));
  voro_run::Ran undo = voro_run::run({"undo", id.text()});
  ASSERT_EQ(0, undo.code) << undo.err;
  std::map<std::string, std::string> now = files_of(repo.path());
  EXPECT_EQ("edited by hand\n", now["z"]);
  EXPECT_EQ("one\ntwo\nthree\n", now["a"]);
  EXPECT_EQ("to be deleted\n", now["c"]);
  EXPECT_FALSE(now.contains("d/e/new.txt"));
}

// The undo holds between its deletions and its checkout while this file
// exists; the daemon finds the variable in the test's environment.
struct PausedUndos {
  test_support::TempDir folder{"voro-pause"};
  fs::path marker = folder.path() / "paused";
  test_support::ScopedEnv variable{"VORO_TEST_UNDO_PAUSE", marker.string()};
};

class UndoCutShort : protected PausedUndos, public UndoLive {};

TEST_F(UndoCutShort, AnUndoKilledInTheMiddleIsFinishedAtTheNextStart) {
  const std::map<std::string, std::string> before = files_of(repo.path());
  turn();
  voro_run::Ran undo;
  std::thread running([&] { undo = voro_run::run({"undo", id.text()}); });
  const bool paused = test_support::wait_until([&] { return fs::exists(marker); }, kPatience);
  const fs::path journal = home.path() / "sessions" / id.text() / "restore.json";
  const bool journaled = fs::exists(journal);
  // Half done: the new file is deleted, a still has the turn's text.
  const std::map<std::string, std::string> half = files_of(repo.path());
  daemon->launcher().signal(SIGKILL);
  daemon->launcher().wait_exit();
  running.join();
  ASSERT_TRUE(paused) << daemon->launcher().log();
  EXPECT_TRUE(journaled);
  EXPECT_NE(0, undo.code) << undo.out;
  EXPECT_FALSE(half.contains("d/e/new.txt"));
  EXPECT_EQ(turned.at("a"), half.at("a"));
  fs::remove(marker);

  daemon.reset();
  daemon.emplace(VORO_BINARY, kPatience, 20s);
  const std::string finished = "finished an undo of " + id.short_id() + " that a stop cut short";
  EXPECT_TRUE(test_support::wait_until(
      [&] { return daemon->launcher().log().find(finished) != std::string::npos; }, kPatience))
      << daemon->launcher().log();
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(before, files_of(repo.path()));
  EXPECT_EQ("", repo.git({"status", "--porcelain"}));
  EXPECT_EQ(project, project_state());
  EXPECT_NE(std::string::npos, log_text().find("↺ restored 3 file(s)")) << log_text();

  // The finished undo is the newest change: undoing it brings the turn back
  // (the pause is let go as soon as it holds).
  voro_run::Ran again;
  std::thread redo([&] { again = voro_run::run({"undo", id.text()}); });
  EXPECT_TRUE(test_support::wait_until([&] { return fs::remove(marker); }, kPatience));
  redo.join();
  ASSERT_EQ(0, again.code) << again.err;
  EXPECT_EQ(turned, files_of(repo.path()));
}

}  // namespace
