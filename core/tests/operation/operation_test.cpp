// The operation checks, step and undo lines, the undo plan, operations.json
// and the lookup of a folder's stations.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/operation/file.h"
#include "core/operation/operation.h"
#include "core/paths.h"
#include "core/postos/postos.h"
#include "core/proto/operation.h"
#include "core/proto/stations.h"
#include "tests/support/temp_home.h"

namespace {

using operation::Operation;
using operation::Step;
using operation::StepAction;
using operation::StepState;

// Leaves undo, check, gate and state at their defaults; tests that need them set them on the
// returned step.
Step run_step(std::string title, std::string posto, std::string command) {
  Step s;
  s.title = std::move(title);
  s.posto = std::move(posto);
  s.action = StepAction::Run{std::move(command)};
  return s;
}

// Without a cli the step names no CLI of its own. The title is fixed, so it shows up as "ask" in
// the expected lines.
Step agent_step(std::string posto, std::string prompt, std::optional<std::string> cli = std::nullopt) {
  Step s;
  s.title = "ask";
  s.posto = std::move(posto);
  s.action = StepAction::Agent{std::move(prompt), std::move(cli)};
  return s;
}

// The id, project and by are the same for each operation built here, so two of them differ only in
// title, steps and what a test changes later.
Operation op_of(std::string title, std::vector<Step> steps) {
  Operation op;
  op.id = "op1";
  op.project = "/w/app";
  op.title = std::move(title);
  op.steps = std::move(steps);
  op.by = "you";
  return op;
}

// A file that cannot be opened reads as empty text, so a missing file shows up as a failed
// comparison.
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OperationValidate, FirstBrokenRuleGivesTheSentence) {
  const std::vector<std::string> stations = {"db", "web"};
  struct Case {
    const char* name;
    Operation op;
    std::vector<std::string> stations;
    bool from_user;
    std::optional<std::string> error;
  };
  // Rows with two faults pin the order of the rules. A blank title without steps reports the
  // missing steps, and an unknown station with an empty command reports the station. Steps are
  // numbered from 1 in the sentences, so the fault in the second step says "step 2". The last
  // three rows show that only an agent's "cmd:" form depends on from_user; a named CLI is accepted
  // from an agent too.
  const Case cases[] = {
      {"no steps and no title", op_of(" ", {}), stations, true, "an operation needs at least one step"},
      {"blank title", op_of(" \t", {run_step("a", "db", "ls")}), stations, true, "give the operation a title"},
      {"unknown station", op_of("t", {run_step("a", "db", "ls"), run_step("b", "cache", "ls")}), stations, true,
       "step 2: there is no station cache in this project (there is: db, web)"},
      {"no stations saved", op_of("t", {run_step("a", "db", "ls")}), {}, true,
       "step 1: there is no station db in this project (there is: )"},
      {"names are case-sensitive", op_of("t", {run_step("a", "Web", "ls")}), stations, true,
       "step 1: there is no station Web in this project (there is: db, web)"},
      {"blank prompt", op_of("t", {agent_step("db", " \n  \n")}), stations, true, "step 1: nothing to do"},
      {"station comes before the empty command", op_of("t", {run_step("a", "x", "")}), stations, true,
       "step 1: there is no station x in this project (there is: db, web)"},
      {"an agent's own command from an agent", op_of("t", {agent_step("db", "go", "cmd:rm -rf /")}), stations,
       false, "step 1: only you can give an agent step its own command"},
      {"an agent's own command from the user", op_of("t", {agent_step("db", "go", "cmd:./bot")}), stations, true,
       std::nullopt},
      {"a named CLI from an agent", op_of("t", {agent_step("db", "go", "codex")}), stations, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An operation that breaks no rule gives nullopt, which is why the expected error is optional.
    EXPECT_EQ(c.error, operation::validate(c.op, c.stations, c.from_user));
  }
}

TEST(OperationLines, StepLinesShowWhatRuns) {
  Step migrate = run_step("Migrate", "db", "./migrate.sh");
  migrate.undo = "./migrate.sh down";
  migrate.gate = true;
  // The escape byte followed by [2J would clear a terminal if printed raw, so the line has to show
  // it as the visible text \x1b.
  Step build = run_step("Build", "web", "make\x1b[2J");
  build.check = "test -f app";
  // The last argument is how many steps come before these: with 1, the first line is numbered 2.
  // For an agent the line shows the first prompt line that is not blank, trimmed, so "\n  \n  tidy
  // the logs  \nthen more" becomes "tidy the logs".
  const std::vector<std::string> lines =
      operation::step_lines({migrate, build, agent_step("web", "\n  \n  tidy the logs  \nthen more", "codex")}, 1);
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("2. Migrate (db): ./migrate.sh · undo: ./migrate.sh down · asks for ok first", lines[0]);
  EXPECT_EQ("3. Build (web): make\\x1b[2J · check: test -f app · no undo", lines[1]);
  EXPECT_EQ("4. ask (web): agent (codex): tidy the logs · no undo", lines[2]);
  // describe_steps numbers from 1. The line break inside the command is written as \n, so the
  // second command stays visible within the one line of its step.
  EXPECT_EQ("1. a (db): echo a\\nrm x · no undo",
            operation::describe_steps(op_of("t", {run_step("a", "db", "echo a\nrm x")})));
}

TEST(OperationUndoPlan, DoneStepsWithAnUndoLastToFirst) {
  Operation op = op_of("t", {run_step("a", "db", "1"), run_step("b", "db", "2"), run_step("c", "web", "3"),
                             run_step("d", "web", "4"), run_step("e", "web", "5")});
  const StepState states[] = {StepState::Done, StepState::Done, StepState::Done, StepState::Failed,
                              StepState::Undone};
  for (std::size_t i = 0; i < op.steps.size(); ++i) {
    op.steps[i].state = states[i];
    op.steps[i].undo = "undo " + op.steps[i].title;
  }
  // Step 1 is Done but now has nothing to run for its undo, so the plan must pass over it.
  op.steps[1].undo.reset();
  // Plans hold indexes from 0. Of the Done steps 0, 1 and 2, step 1 has no undo, which leaves 0
  // and 2, given last first as {2, 0}. Widening the end from 3 to 5 changes nothing, since step 3
  // is Failed and step 4 already Undone, even though both have an undo text.
  EXPECT_EQ((std::vector<std::size_t>{2, 0}), operation::undo_plan(op, 0, 3));
  EXPECT_EQ((std::vector<std::size_t>{2, 0}), operation::undo_plan(op, 0, 5));
  EXPECT_TRUE(operation::undo_plan(op, 3, 3).empty());
  // The lines number steps from 1 again, so index 2 appears as "3." and index 0 as "1.", in the
  // order of the plan.
  EXPECT_EQ((std::vector<std::string>{"3. c (web): undo c", "1. a (db): undo a"}),
            operation::undo_lines(op, operation::undo_plan(op, 0, 5)));
}

class OperationFile : public ::testing::Test {
 protected:
  // gtest builds the fixture anew for each test, so each one gets its own home_, in place before
  // its body asks for a path.
  test_support::TempHome home_;
};

TEST_F(OperationFile, SavesOwnerOnlyAndReadsBack) {
  const std::filesystem::path file = paths::operations_path();
  ASSERT_TRUE(operation::save({}));
  EXPECT_EQ("[]", file_text(file));
  Operation op = op_of("Deploy", {run_step("Migrate", "db", "./migrate.sh")});
  op.state = operation::OpState::Failed{0};
  op.steps[0].output = "exited with 1";
  // The same operation is saved twice on purpose: entries with equal ids are not merged, and both
  // must come back.
  ASSERT_TRUE(operation::save({op, op}));
  struct stat st {};
  ASSERT_EQ(0, ::stat(file.c_str(), &st));
  // st_mode also carries the file type, so the mask keeps just the permission bits: read and write
  // for the owner, nothing for group or others.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // No temporary file may remain beside the saved one.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
  const operation::Loaded loaded = operation::load();
  EXPECT_FALSE(loaded.set_aside);
  ASSERT_EQ(2u, loaded.operations.size());
  EXPECT_EQ(op, loaded.operations[1]);
}

TEST_F(OperationFile, AnUnreadableFileIsKeptAside) {
  const std::filesystem::path file = paths::operations_path();
  EXPECT_TRUE(operation::load().operations.empty());  // missing: nothing to keep
  // This is well-formed JSON that still does not read as a list of operations; for one thing it
  // has no "by", which the accepted record in the next test has.
  const std::string damaged =
      R"([{"id": "op1", "project": "/w", "title": "t", "steps": [], "state": "Draft", "created_at": 1}])";
  std::ofstream(file) << damaged;
  const operation::Loaded loaded = operation::load();
  EXPECT_TRUE(loaded.operations.empty());
  ASSERT_TRUE(loaded.set_aside);
  EXPECT_NE(std::string::npos, loaded.set_aside->filename().string().find("operations.json.bad-"));
  // The file is moved, not copied or rewritten: the same bytes sit under the new name and the old
  // path is free.
  EXPECT_EQ(damaged, file_text(*loaded.set_aside));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(OperationFile, UnknownKeysAreIgnored) {
  // The step has an unknown key, colour, and no state. The first is skipped and the second reads
  // as Pending.
  std::ofstream(paths::operations_path())
      << R"([{"id": "op1", "project": "/w", "title": "t", "by": "you", "created_at": 1, "state": "Done",
              "steps": [{"title": "a", "posto": "db", "action": {"Run": {"command": "ls"}}, "colour": 3}]}])";
  const operation::Loaded loaded = operation::load();
  ASSERT_EQ(1u, loaded.operations.size());
  EXPECT_EQ(StepState::Pending, loaded.operations[0].steps[0].state);
}

TEST_F(OperationFile, AFileThatCannotBeReadIsKeptAsideToo) {
  const std::filesystem::path file = paths::operations_path();
  // A folder that is not empty stands where the file belongs, so reading it as a file fails. It is
  // moved aside with its contents, and the save below then finds the path free.
  std::filesystem::create_directories(file / "inside");
  const operation::Loaded loaded = operation::load();
  EXPECT_TRUE(loaded.operations.empty());
  EXPECT_FALSE(loaded.stuck);
  ASSERT_TRUE(loaded.set_aside);
  EXPECT_TRUE(std::filesystem::is_directory(*loaded.set_aside / "inside"));
  ASSERT_TRUE(operation::save({}));
  EXPECT_EQ("[]", file_text(file));
}

// The saver writes only what changed, and writes the same file as a whole save.
TEST_F(OperationFile, TheSaverWritesWhatAWholeSaveWrites) {
  const std::filesystem::path file = paths::operations_path();
  // Written by operation::save as the reference that the saver's file must match byte for byte.
  const std::filesystem::path whole = file.parent_path() / "whole.json";
  Operation plain = op_of("Deploy", {run_step("Migrate", "db", "./migrate.sh")});
  // Quotes, line breaks, a tab, a letter outside ASCII and an output that looks like JSON itself:
  // a saver that found its records by searching the text would go wrong on these.
  Operation odd = op_of("Tidy \u00e9 \"quoted\"\n\ttab", {agent_step("web", "line one\n  line two", "codex"),
                                                         run_step("Empty", "db", "")});
  odd.steps[0].output = "{\n  \"not\": [\"json\"]\n}";
  odd.steps[1].gate = true;
  odd.state = operation::OpState::Interrupted{1};
  odd.ended_at = 12;
  Operation no_steps = op_of("", {});
  // One saver lives through all the changes below, so each save builds on what the previous one
  // left in the file. A new saver for each step would not test that.
  operation::Saver saver(file);
  std::vector<Operation> list;
  // Saves the current list both ways, compares the files and reads the saver's one back. The
  // ASSERTs end only this lambda, not the whole test.
  auto same = [&](const char* what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(saver.save(list));
    ASSERT_TRUE(operation::save(list, whole));
    EXPECT_EQ(file_text(whole), file_text(file));
    const operation::Loaded back = operation::load(file);
    EXPECT_EQ(list, back.operations);
  };
  same("empty");
  list = {plain, odd, no_steps};
  same("three");
  list[1].steps[0].state = StepState::Done;
  list[1].steps[0].output = "done";
  same("the middle one changed");
  list.push_back(plain);
  list[0].title = "Deploy again";
  same("one added and the first changed");
  // The list goes from {plain, odd, no_steps, plain} to three entries, so the records after the
  // removed one move up although they did not change themselves.
  list.erase(list.begin() + 1);
  same("the middle one removed");
  list.resize(1);
  same("cut to one");
  Operation bad = plain;
  // The byte FF never occurs in UTF-8, so this operation cannot be written and the save must fail.
  bad.project = "/w/\xFF";
  list.push_back(bad);
  EXPECT_FALSE(saver.save(list));
  list.pop_back();
  // A refused save must not disturb what the saver knows of the file; otherwise this save would
  // differ from the whole one.
  same("after a refused save");
}

class PostosFile : public ::testing::Test {
 protected:
  void write(const std::string& text) { std::ofstream(postos::stations_path()) << text; }
  test_support::TempHome home_;
};

TEST_F(PostosFile, TheLongestHoldingProjectWinsTheLaterOnATie) {
  // "/w" and both "/w/app" entries hold /w/app/web. The longer path wins, and of the two equal
  // ones the later, "second". Holding goes by whole path parts: /w/applesauce begins with the
  // letters of "/w/app" and "/w/apple" but lies in neither, so it falls to "/w".
  write(R"([{"project": "/w", "postos": [{"name": "root", "path": "/srv"}]},
            {"project": "/w/app", "postos": [{"name": "first", "path": "/srv"}]},
            {"project": "/w/app", "postos": [{"name": "second", "machine": "m1", "path": "/srv", "resident": null}]},
            {"project": "/w/apple", "postos": []}])");
  auto found = postos::for_folder("/w/app/web");
  ASSERT_TRUE(found);
  EXPECT_EQ("second", found->postos[0].name);
  EXPECT_EQ("root", postos::for_folder("/w/applesauce")->postos[0].name);
  EXPECT_FALSE(postos::for_folder("/elsewhere"));
}

TEST_F(PostosFile, AnInvalidFileHasNoStations) {
  // A fault anywhere gives an empty list instead of the part that did read: even a complete "[]"
  // followed by other text, or an entry without its postos, counts as invalid.
  for (const char* text : {"[] trailing", R"([{"project": "/w"}])", "{}", "not json"}) {
    SCOPED_TRACE(text);
    write(text);
    EXPECT_TRUE(postos::load().empty());
  }
}

}  // namespace
