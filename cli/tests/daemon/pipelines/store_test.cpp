// The run store: the user's commands against each run state, which sessions
// belong to active runs, pruning of finished runs, and pipelines.json (an
// owner-only file, restored with half-done stages settled, a damaged one set
// aside, a failed save tried again).
#include "cli/daemon/pipelines/store.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/pipeline/runs_file.h"
#include "tests/support/temp_home.h"

namespace pipelines {
namespace {

namespace fs = std::filesystem;
using pipeline::Control;
using pipeline::RunState;
using pipeline::Stage;
using pipeline::StageState;
using pipeline::Step;
using pipeline::StepKind;

// Works on the store alone, without a daemon state. The store belongs to the process, so runs left
// by one case would show up in the next if it were not emptied before and after.
struct StoreRig {
  test_support::TempHome home;
  StoreRig() { forget_all(); }
  ~StoreRig() { forget_all(); }
};

// A run over `kinds`, at stage `at`, every earlier stage done.
pipeline::Run make_run(const std::string& id, std::vector<StepKind> kinds, std::size_t at, RunState state) {
  pipeline::Run run;
  run.id = id;
  run.project = "/tmp/shop";
  run.slug = "mine";
  run.name = "Mine";
  run.task = "add a line";
  for (StepKind kind : kinds) {
    Step step;
    step.kind = kind;
    run.steps.push_back(step);
    run.stages.emplace_back();
  }
  // `at` may equal the number of steps, as in a finished run: then every stage is done and none is
  // current.
  for (std::size_t i = 0; i < at; ++i) run.stages[i].state = StageState::Done;
  run.at = at;
  run.state = state;
  // A failed run gets no end time, because it can still be retried or skipped onward.
  if (state == RunState::Done || state == RunState::Stopped) run.ended_at = 1;
  return run;
}

// Turns a command's result into text, "" for one that was taken, so the table needs a single
// comparison for both outcomes.
std::string refusal(const std::string& id, const Control& command) {
  Status done = control_pipeline(id, command);
  return done ? std::string() : done.error().text();
}

// Each row sends one command to a new run and checks the state and the stage it ends at. A refused
// command must leave the stages untouched; a taken one is checked further by its kind.
TEST(PipelineStore, CommandsAgainstRunStates) {
  const proto::SessionId copy_a = proto::SessionId::random();
  const proto::SessionId copy_b = proto::SessionId::random();
  const proto::SessionId old_copy = proto::SessionId::random();
  // The positions give the table's `at` its meaning: 0 implement, 1 pick, 2 review, 3 pull
  // request, and 4 past the end.
  const std::vector<StepKind> steps{StepKind::Implement, StepKind::Pick, StepKind::Review, StepKind::OpenPr};
  struct Case {
    const char* what;
    std::size_t at;
    RunState state;
    Control command;
    std::string error;  // "" when the command is taken
    RunState after;
    std::size_t at_after;
  } cases[] = {
      {"retry a running run", 2, RunState::Running, Control::Retry{}, "Only a stage that failed can be tried again.",
       RunState::Running, 2},
      {"retry a failed review", 2, RunState::Failed, Control::Retry{}, "", RunState::Running, 2},
      {"skip a running run", 2, RunState::Running, Control::Skip{}, "Only a stopped stage can be skipped.",
       RunState::Running, 2},
      {"skip a failed implement", 0, RunState::Failed, Control::Skip{},
       "Without this stage the next ones have nothing to work with.", RunState::Failed, 0},
      {"skip a failed review", 2, RunState::Failed, Control::Skip{}, "", RunState::Running, 3},
      {"yes away from a pull request", 2, RunState::Waiting, Control::Yes{}, "The pipeline is not waiting for a yes.",
       RunState::Waiting, 2},
      {"yes at a waiting pull request", 3, RunState::Waiting, Control::Yes{}, "", RunState::Running, 3},
      {"yes when already confirmed", 3, RunState::Running, Control::Yes{}, "The pipeline is not waiting for a yes.",
       RunState::Running, 3},
      {"choose while running", 1, RunState::Running, Control::Choose{copy_a},
       "The pipeline is not waiting for a choice.", RunState::Running, 1},
      {"choose a copy of an earlier attempt", 1, RunState::Waiting, Control::Choose{old_copy},
       "That agent is not one of the copies.", RunState::Waiting, 1},
      {"choose a copy", 1, RunState::Waiting, Control::Choose{copy_b}, "", RunState::Running, 2},
      {"stop a waiting run", 1, RunState::Waiting, Control::Stop{}, "", RunState::Stopped, 1},
      {"stop a stopped run", 1, RunState::Stopped, Control::Stop{}, "That pipeline has already finished.",
       RunState::Stopped, 1},
      {"retry a finished run", 4, RunState::Done, Control::Retry{}, "That pipeline has already finished.",
       RunState::Done, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreRig rig;
    pipeline::Run run = make_run("r1", steps, c.at, c.state);
    // The pick at stage 1 chooses among the sessions of the implement stage before it. `old_copy`
    // stands only in `earlier`, so it is known to the run but is no longer a candidate.
    run.stages[0].sessions = {copy_a, copy_b};
    run.stages[0].earlier = {old_copy};
    // Gives the review an agent, so that a retry has a session to move away.
    run.stages[2].sessions = {copy_a};
    // The failed stage carries a note, so that a retry can be seen to clear it and a skip to
    // replace it.
    if (c.state == RunState::Failed) run.stages[c.at].state = StageState::Failed;
    if (c.state == RunState::Failed) run.stages[c.at].note = "it broke";
    add_run(run);
    EXPECT_EQ(c.error, refusal("r1", c.command));
    pipeline::Run after = *get_run("r1");
    EXPECT_EQ(c.after, after.state);
    EXPECT_EQ(c.at_after, after.at);
    if (!c.error.empty()) {
      // `run` is the local copy from before the command, so this compares every field of every
      // stage.
      EXPECT_EQ(run.stages, after.stages);
      continue;
    }
    // A retry keeps `at` and resets the stage for a new start. Its session moves from `sessions`
    // to `earlier`, so copy_a stays on record without counting as an agent of the new attempt.
    if (c.command.is<Control::Retry>()) {
      EXPECT_EQ(StageState::Todo, after.stages[2].state);
      EXPECT_FALSE(after.stages[2].note);
      EXPECT_TRUE(after.stages[2].sessions.empty());
      EXPECT_EQ((std::vector<proto::SessionId>{copy_a}), after.stages[2].earlier);
    }
    // The run moves from stage 2 to 3, and the skip's own note takes the place of "it broke".
    if (c.command.is<Control::Skip>()) {
      EXPECT_EQ(StageState::Skipped, after.stages[2].state);
      EXPECT_EQ("You skipped", after.stages[2].note.value_or(""));
    }
    // A yes does not complete the stage: the run stays at 3 and turns Running, and phase 1 records
    // that the answer was given.
    if (c.command.is<Control::Yes>()) EXPECT_EQ(1, after.stages[3].phase);
    // Choosing completes the pick: copy_b becomes the subject that later stages work with, the
    // stage keeps it as its only session, and the run goes from 1 to 2.
    if (c.command.is<Control::Choose>()) {
      EXPECT_EQ(copy_b, after.subject);
      EXPECT_EQ(StageState::Done, after.stages[1].state);
      EXPECT_EQ((std::vector<proto::SessionId>{copy_b}), after.stages[1].sessions);
      EXPECT_EQ("You chose", after.stages[1].note.value_or(""));
    }
    // A stop leaves `at` where it was and sets the end time, after which every further command in
    // the table is refused.
    if (c.command.is<Control::Stop>()) EXPECT_TRUE(after.ended_at);
    // A taken command is saved at once.
    EXPECT_TRUE(fs::exists(paths::pipelines_path()));
  }
}

TEST(PipelineStore, MissingRun) {
  StoreRig rig;
  EXPECT_EQ("That pipeline no longer exists.", refusal("nope", Control::Stop{}));
}

// A session belongs to a run as a stage's agent or as its subject, and only while the run is
// running or waiting at a pick. While waiting elsewhere, failed or stopped, the run lays no claim
// to it.
TEST(PipelineStore, SessionsOfActiveRuns) {
  const proto::SessionId member = proto::SessionId::random();
  const proto::SessionId subject = proto::SessionId::random();
  // Index 1 is the pick and index 2 the review, so the two waiting cases differ only in where the
  // run stands.
  const std::vector<StepKind> steps{StepKind::Implement, StepKind::Pick, StepKind::Review};
  proto::Provenance origin;
  origin.by = proto::ProvenanceKind::Rule{"/tmp/shop", "ship"};
  struct Case {
    const char* what;
    RunState state;
    std::size_t at;
    bool active;
  } cases[] = {
      {"running", RunState::Running, 2, true},
      {"waiting at a pick", RunState::Waiting, 1, true},
      {"waiting elsewhere", RunState::Waiting, 2, false},
      {"failed", RunState::Failed, 2, false},
      {"stopped", RunState::Stopped, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreRig rig;
    pipeline::Run run = make_run("r1", steps, c.at, c.state);
    run.stages[0].sessions = {member};
    // The subject is in no stage's list, so it has to be recognized by itself.
    run.subject = subject;
    run.origin = origin;
    add_run(run);
    EXPECT_EQ(c.active, is_pipeline_session(member));
    EXPECT_EQ(c.active, is_pipeline_session(subject));
    EXPECT_FALSE(is_pipeline_session(proto::SessionId::random()));
    // The run's origin is handed out under the same rule, so a session stops answering for the
    // rule once its run is no longer active.
    EXPECT_EQ(c.active, origin_of_session(member).has_value());
  }
}

TEST(PipelineStore, KeepsThirtyFinishedRunsAndEveryOpenOne) {
  StoreRig rig;
  add_run(make_run("failed", {StepKind::Review}, 0, RunState::Failed));
  // With these thirty finished runs, the failed one and the open one, the list holds 32 and
  // nothing is dropped yet.
  for (int i = 0; i < 30; ++i) add_run(make_run("done" + std::to_string(i), {StepKind::Review}, 1, RunState::Done));
  add_run(make_run("open", {StepKind::Review}, 0, RunState::Running));
  EXPECT_EQ(32u, list_runs().size());
  // A stopped run counts as finished, making 31, so the oldest finished one, done0, goes: 33 - 1 =
  // 32. The failed run is older still but stays, because it is not finished.
  add_run(make_run("last", {StepKind::Review}, 1, RunState::Stopped));
  std::vector<pipeline::Run> runs = list_runs();
  ASSERT_EQ(32u, runs.size());
  EXPECT_EQ("failed", runs[0].id);
  EXPECT_EQ("done1", runs[1].id);
  EXPECT_EQ("last", runs.back().id);
}

// Four runs go through the file, one for each way a stage can be found at a restart. Only the
// stage whose work was bound to the old daemon is set back.
TEST(PipelineStore, SavesOwnerOnlyAndRestoresSettled) {
  StoreRig rig;
  pipeline::Run planning = make_run("plan", {StepKind::Plan, StepKind::Implement}, 0, RunState::Running);
  planning.stages[0].state = StageState::Running;
  planning.stages[0].busy = true;
  // Running, not busy and without sessions: a start cut short before its agents were recorded. It
  // is kept as it is, because setting it back could start the same agents twice.
  pipeline::Run launching = make_run("launch", {StepKind::Plan, StepKind::Implement}, 1, RunState::Running);
  launching.stages[1].state = StageState::Running;
  // The agents of this stage are on record, so it simply goes on after the restart.
  pipeline::Run working = make_run("work", {StepKind::Implement}, 0, RunState::Running);
  working.stages[0].state = StageState::Running;
  working.stages[0].sessions = {proto::SessionId::random()};
  pipeline::Run finished = make_run("done", {StepKind::Plan}, 1, RunState::Done);
  finished.stages[0].busy = true;  // a finished run is left as it was
  for (const pipeline::Run& run : {planning, launching, working, finished}) add_run(run);
  save();
  struct stat st {};
  ASSERT_EQ(0, ::stat(paths::pipelines_path().c_str(), &st));
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // Empties the memory first, so that the runs found below can only have come from the file.
  forget_all();
  restore(nullptr);
  std::vector<pipeline::Run> runs = list_runs();
  ASSERT_EQ(4u, runs.size());
  EXPECT_EQ(StageState::Todo, runs[0].stages[0].state);
  EXPECT_FALSE(runs[0].stages[0].busy);
  EXPECT_EQ(launching.stages, runs[1].stages);  // the driver takes up the agents it made
  EXPECT_EQ(working.stages, runs[2].stages);
  EXPECT_EQ(finished.stages, runs[3].stages);
}

TEST(PipelineStore, DamagedFileIsSetAside) {
  StoreRig rig;
  // The JSON breaks off inside the list, as after an incomplete write. The temporary stream is
  // closed at the end of the statement, before restore() reads the file.
  std::ofstream(paths::pipelines_path()) << "{\"items\": [";
  restore(nullptr);
  EXPECT_TRUE(list_runs().empty());
  EXPECT_FALSE(fs::exists(paths::pipelines_path()));
  // The name ends in a part that varies, so the folder is searched for the fixed prefix.
  bool aside = false;
  for (const auto& e : fs::directory_iterator(rig.home.path()))
    aside = aside || e.path().filename().string().rfind("pipelines.json.bad-", 0) == 0;
  EXPECT_TRUE(aside);
}

TEST(PipelineStore, FailedSaveIsTriedAgain) {
  StoreRig rig;
  // A folder in the file's place makes the rename fail.
  fs::create_directories(paths::pipelines_path() / "in-the-way");
  add_run(make_run("r1", {StepKind::Review}, 0, RunState::Running));
  save();
  // save() returns nothing to check here; the folder still in place shows that the write did not
  // get through.
  EXPECT_TRUE(fs::is_directory(paths::pipelines_path()));
  fs::remove_all(paths::pipelines_path());
  save();  // nothing changed since, but the list was never written
  std::ifstream in(paths::pipelines_path());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reads the text back with the file's own parser, so the case does not depend on how the JSON is
  // laid out.
  Result<std::vector<pipeline::Run>> read = pipeline::read_runs_file(text);
  ASSERT_TRUE(read) << text;
  ASSERT_EQ(1u, read->size());
  EXPECT_EQ("r1", (*read)[0].id);
}

}  // namespace
// One run in each of the five states, of which only Running counts as open.
TEST(PipelineStore, OnlyARunningRunWithExactlyThatIdIsOpen) {
  StoreRig rig;
  add_run(make_run("a1b2c3d4e5", {StepKind::Review}, 0, RunState::Running));
  add_run(make_run("waiting001", {StepKind::Review}, 0, RunState::Waiting));
  add_run(make_run("done000001", {StepKind::Review}, 1, RunState::Done));
  add_run(make_run("failed0001", {StepKind::Review}, 0, RunState::Failed));
  add_run(make_run("stopped001", {StepKind::Review}, 0, RunState::Stopped));
  struct Case {
    const char* id;
    bool open;
  };
  // The last two ids are near misses of the open run, one in upper case and one a character short,
  // so neither a comparison that ignores case nor a prefix match would pass.
  const Case cases[] = {
      {"a1b2c3d4e5", true}, {"waiting001", false}, {"done000001", false}, {"failed0001", false},
      {"stopped001", false}, {"", false}, {"unknown", false}, {"A1B2C3D4E5", false}, {"a1b2c3d4e", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.open, run_open(c.id)) << '"' << c.id << '"';
}

}  // namespace pipelines
