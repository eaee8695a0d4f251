// The driver's pass over one run, on a daemon state without agents: how far
// one pass goes, the failures of stages whose agent is missing, and the
// background steps that report from their own thread.
#include "cli/daemon/pipelines/driver.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "cli/daemon/pipelines/store.h"
#include "core/paths.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace pipelines {
namespace {

using pipeline::RunState;
using pipeline::StageState;
using pipeline::StepKind;

struct DriverRig {
  test_support::TempHome home;
  std::shared_ptr<vorod::DaemonState> daemon = std::make_shared<vorod::DaemonState>();
  DriverRig() {
    forget_all();
    restore(daemon);
  }
  ~DriverRig() { forget_all(); }
};

pipeline::Run make_run(const std::string& id, const std::vector<pipeline::Step>& steps) {
  pipeline::Run run;
  run.id = id;
  run.project = "/tmp";
  run.name = "Mine";
  run.task = "add a line";
  run.steps = steps;
  run.stages.resize(steps.size());
  return run;
}

pipeline::Step step_of(StepKind kind, std::vector<proto::AgentKind> agents = {}) {
  pipeline::Step step;
  step.kind = kind;
  step.agents = std::move(agents);
  return step;
}

TEST(PipelineDriver, OnePassGoesAtMostTwentyFourOutcomes) {
  DriverRig rig;
  add_run(make_run("short", std::vector<pipeline::Step>(23, step_of(StepKind::Notify))));
  add_run(make_run("long", std::vector<pipeline::Step>(30, step_of(StepKind::Notify))));
  pipelines::advance(rig.daemon, "short");
  pipelines::advance(rig.daemon, "long");
  pipeline::Run shorter = *get_run("short");
  EXPECT_EQ(RunState::Done, shorter.state);
  EXPECT_TRUE(shorter.ended_at);
  EXPECT_EQ(StageState::Done, shorter.stages[22].state);
  EXPECT_EQ("Notified you", shorter.stages[22].note.value_or(""));
  pipeline::Run longer = *get_run("long");
  EXPECT_EQ(RunState::Running, longer.state);
  EXPECT_EQ(24u, longer.at);
  pipelines::advance(rig.daemon, "long");
  EXPECT_EQ(RunState::Done, get_run("long")->state);
}

TEST(PipelineDriver, StagesWithoutWhatTheyNeed) {
  const std::string no_agent = "There is no agent with the work to continue.";
  struct Case {
    const char* what;
    pipeline::Step step;
    StageState state;  // of the first stage; the run fails with it, or goes on past a skip
    std::string note;
  } cases[] = {
      {"a review without the agent with the work", step_of(StepKind::Review), StageState::Failed, no_agent},
      {"a request without the agent with the work", step_of(StepKind::Tell), StageState::Failed, no_agent},
      {"a pull request without the agent with the work", step_of(StepKind::OpenPr), StageState::Failed, no_agent},
      {"a check in a project without one", step_of(StepKind::Check), StageState::Skipped,
       "No .voro/check in this project: I skipped the verification."},
      {"a plan by an agent that is not installed", step_of(StepKind::Plan, {proto::AgentKind::Cursor}),
       StageState::Failed, "Cursor is not installed"},
      {"a plan by Claude that is not installed", step_of(StepKind::Plan), StageState::Failed,
       "Claude is not installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriverRig rig;
    add_run(make_run("r1", {c.step, step_of(StepKind::Notify)}));
    pipelines::advance(rig.daemon, "r1");
    // Planning reports from its own thread.
    EXPECT_TRUE(test_support::wait_until([] { return get_run("r1")->state != RunState::Running; }));
    pipeline::Run run = *get_run("r1");
    const bool failed = c.state == StageState::Failed;
    EXPECT_EQ(failed ? RunState::Failed : RunState::Done, run.state);
    EXPECT_EQ(c.state, run.stages[0].state);
    EXPECT_FALSE(run.stages[0].busy);
    EXPECT_EQ(c.note, run.stages[0].note.value_or(""));
    EXPECT_EQ(failed ? StageState::Todo : StageState::Done, run.stages[1].state);
  }
}

TEST(PipelineDriver, AStepThatReportsAfterTheUserStoppedTheRunChangesNothing) {
  DriverRig rig;
  add_run(make_run("r1", {step_of(StepKind::OpenPr), step_of(StepKind::Notify)}));
  pipeline::Run run = *get_run("r1");
  update_run("r1", [](pipeline::Run& r) {
    r.stages[0].busy = true;
    r.stages[0].state = StageState::Running;
    r.state = RunState::Stopped;
    r.ended_at = 1;
  });
  run_background_step(rig.daemon, run, 0);
  pipeline::Run after = *get_run("r1");
  EXPECT_EQ(RunState::Stopped, after.state);
  EXPECT_EQ(StageState::Running, after.stages[0].state);
  EXPECT_FALSE(after.stages[0].note);
}

// A stage's agents get ids that a restart can make again, and that differ
// for every copy, attempt, stage and run.
TEST(PipelineDriver, StageAgentIdsAreDerivedAndDistinct) {
  const proto::SessionId base = stage_session_id("r1", 2, 1000, 0);
  EXPECT_EQ(base, stage_session_id("r1", 2, 1000, 0));
  EXPECT_EQ(0x40, base.bytes[6] & 0xf0);  // a version-4 UUID in form
  EXPECT_EQ(0x80, base.bytes[8] & 0xc0);
  for (const proto::SessionId& other : {stage_session_id("r2", 2, 1000, 0), stage_session_id("r1", 3, 1000, 0),
                                        stage_session_id("r1", 2, 1001, 0), stage_session_id("r1", 2, 1000, 1)})
    EXPECT_NE(base, other);
}

// A start of copies that a stopped daemon cut short, where only the holder
// of the first copy lives on: that agent is not started a second time, and
// the user learns that it kept running.
TEST(PipelineDriver, ACutStartWhoseAgentOnlyHasItsHolderFails) {
  DriverRig rig;
  pipeline::Run run = make_run("cut-holder", {step_of(StepKind::Implement), step_of(StepKind::Notify)});
  run.stages[0].state = StageState::Running;
  run.stages[0].started_at = 1234;
  add_run(run);  // an id of its own: the driver takes up a cut start at its first look
  const std::filesystem::path holder = paths::pty_socket(stage_session_id("cut-holder", 0, 1234, 0).text());
  std::filesystem::create_directories(holder.parent_path());
  { std::ofstream(holder) << ""; }
  pipelines::advance(rig.daemon, "cut-holder");
  pipeline::Run after = *get_run("cut-holder");
  EXPECT_EQ(RunState::Failed, after.state);
  EXPECT_EQ(StageState::Failed, after.stages[0].state);
  EXPECT_EQ("The daemon stopped while this stage was starting its agents; they kept running.",
            after.stages[0].note.value_or(""));
  EXPECT_TRUE(after.stages[0].sessions.empty());
  std::filesystem::remove(holder);
}

}  // namespace
}  // namespace pipelines
