// The pilot runner's decisions, with the pipelines' side faked: turning the
// pilot on, starting a task's proofs and judging them, and the pauses.
#include <sys/stat.h>

#include <map>

#include <gtest/gtest.h>

#include "cli/daemon/pilot/pilot.h"
#include "cli/daemon/pilot/pilot_runner.h"
#include "cli/daemon/pilot/proofs.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/tasks/queue.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using pilot::Delivery;
using pilot::MergeOutcome;
using pipeline::RunState;
using pipeline::StageState;
using pipeline::StepKind;

// Answers from fields that a test sets beforehand and records the calls it gets, so a test can
// check both the decision and whether a run or a merge was attempted at all.
struct FakeProofs : pilot::Proofs {
  bool approved = true;
  std::optional<std::string> refusal;  // of the daily allowance
  int slots_taken = 0;
  std::vector<std::pair<pipeline::PipelineDef, std::string>> started;
  std::map<std::string, pipeline::Run> runs;
  MergeOutcome merge;
  std::vector<proto::SessionId> merged;

  bool check_approved(const fs::path&) override { return approved; }
  Status take_daily_slot(const fs::path&) override {
    // Counted before the refusal is looked at, so refused requests are in the number too.
    ++slots_taken;
    if (refusal) return Error(*refusal);
    return {};
  }
  Status validate(const pipeline::PipelineDef&) override { return {}; }
  Result<std::string> start_run(const fs::path&, const pipeline::PipelineDef& def, const std::string& task) override {
    started.emplace_back(def, task);
    // The id follows the number of starts, so the first run is "run1" and the second "run2".
    // Nothing is added to runs, so such an id stays unknown to get_run until a test puts a run
    // there.
    return "run" + std::to_string(started.size());
  }
  std::optional<pipeline::Run> get_run(const std::string& id) override {
    auto it = runs.find(id);
    if (it == runs.end()) return std::nullopt;
    return it->second;
  }
  MergeOutcome simulate_merge(const proto::SessionId& session) override {
    // The session is noted whatever the outcome, which lets a test tell a merge that was never
    // tried from one that conflicted.
    merged.push_back(session);
    return merge;
  }
};

// A repository with an executable .voro/check, a temporary home and a
// daemon state without sessions.
struct PilotRig {
  test_support::TempHome home;
  test_support::GitRepo repo;
  // The pilot's entry is compared with this path, so symbolic links in the temporary folder's path
  // are resolved first. The folder must already exist, which holds because repo is declared above
  // and therefore built earlier.
  fs::path key = fs::canonical(repo.path());
  vorod::DaemonState daemon;
  std::shared_ptr<FakeProofs> proofs = std::make_shared<FakeProofs>();

  PilotRig() {
    repo.write(".voro/check", "#!/bin/sh\nexit 0\n");
    ::chmod((repo.path() / ".voro/check").c_str(), 0755);
  }
  // The binding is global and would outlast the rig; left in place, it would break the test that
  // expects "not available yet" while nothing is bound.
  ~PilotRig() { pilot::bind_proofs(nullptr); }

  void turn_on() {
    // Binding comes first, because turning the pilot on is refused while no proofs are bound. A
    // failed assertion here leaves only this helper, not the test that called it.
    pilot::bind_proofs(proofs);
    ASSERT_TRUE(pilot::set_autopilot(daemon, repo.path(), true));
  }

  // The run id is the key under which passed() and failed() store their runs. An id stored by
  // neither stands for a run that was lost.
  proto::QueuedTask task(const std::string& run) const {
    proto::QueuedTask t;
    t.id = "0000000a";
    t.request.cwd = repo.path();
    t.request.prompt = "Fix the login bug\nin the form";
    t.run = run;
    return t;
  }

  // A run that ended with every proof, its work in a session.
  void passed(const std::string& id) {
    // Steps and stages are parallel lists, so both get three entries in the same order. Tests for
    // other outcomes start from this complete run and spoil one part, such as its state or its
    // subject.
    pipeline::Run run;
    run.state = RunState::Done;
    run.steps.resize(3);
    run.steps[0].kind = StepKind::Implement;
    run.steps[1].kind = StepKind::Review;
    run.steps[2].kind = StepKind::Check;
    run.stages.resize(3);
    for (pipeline::Stage& s : run.stages) s.state = StageState::Done;
    run.subject = proto::SessionId::random();
    proofs->runs[id] = run;
  }
  void failed(const std::string& id) {
    pipeline::Run run;
    run.state = RunState::Failed;
    run.stages.resize(1);
    // The note ends in a full stop on purpose: the verdict is expected to read "the check failed"
    // without it.
    run.stages[0].note = "the check failed.";
    proofs->runs[id] = run;
  }
};

std::string why(const Delivery& d) {
  // Every delivery that is not Held gives "(ready)", Proving included, so a test that needs Ready
  // checks the type itself.
  const auto* held = d.get_if<Delivery::Held>();
  return held ? held->why : "(ready)";
}

TEST(PilotSwitch, OnNeedsARepositoryTheBindingAndAnApprovedCheck) {
  PilotRig rig;
  test_support::TempDir plain("voro-plain");
  // Nothing is bound yet at this point, so the refusal is about the binding although the
  // repository and its check are in order.
  EXPECT_EQ("not available yet", pilot::set_autopilot(rig.daemon, rig.repo.path(), true).error().text());
  EXPECT_TRUE(pilot::set_autopilot(rig.daemon, rig.repo.path(), false));  // off works unbound

  pilot::bind_proofs(rig.proofs);
  EXPECT_EQ("The pilot works in worktrees: the folder must be a git repository.",
            pilot::set_autopilot(rig.daemon, plain.path(), true).error().text());
  rig.proofs->approved = false;
  const std::string check_sentence =
      "To deliver with proof, the pilot needs the project check (.voro/check) created and approved.";
  EXPECT_EQ(check_sentence, pilot::set_autopilot(rig.daemon, rig.repo.path(), true).error().text());
  // Approval is given back before the file is removed, so the second refusal can come only from
  // the missing check.
  rig.proofs->approved = true;
  fs::remove(rig.repo.path() / ".voro/check");
  EXPECT_EQ(check_sentence, pilot::set_autopilot(rig.daemon, rig.repo.path(), true).error().text());
  // Neither the refused attempts nor turning the pilot off left an entry behind.
  EXPECT_TRUE(pilot::state().projects.empty());
}

TEST(PilotSwitch, ASubfolderAndAWorktreeShareTheMainRepositorysEntry) {
  PilotRig rig;
  // The check is committed before the worktree is added, so the worktree has its own copy.
  rig.repo.commit("check");
  const fs::path worktree = rig.repo.add_worktree("side");
  fs::create_directories(rig.repo.path() / "src/deep");
  pilot::bind_proofs(rig.proofs);
  ASSERT_TRUE(pilot::set_autopilot(rig.daemon, rig.repo.path() / "src/deep", true));
  ASSERT_TRUE(pilot::set_autopilot(rig.daemon, worktree, true));
  // Two switches from two different folders leave one entry, filed under the main repository's
  // canonical path.
  ASSERT_EQ(1u, pilot::state().projects.size());
  EXPECT_EQ(rig.key, pilot::state().projects[0].project);
  EXPECT_TRUE(pilot::for_project(worktree));
}

TEST(PilotStart, ARefusedAllowancePausesThePilotOnceAndTheTaskFails) {
  PilotRig rig;
  rig.turn_on();
  proto::CreateRequest request;
  request.cwd = rig.repo.path();
  request.prompt = "Fix it";
  // The reason starts in lower case, while the error and the pause are expected to start with a
  // capital.
  rig.proofs->refusal = "this project used its 20 automatic starts of today";
  Result<std::string> first = pilot::start_task(rig.daemon, *rig.proofs, request);
  ASSERT_FALSE(first);
  EXPECT_EQ("This project used its 20 automatic starts of today", first.error().text());
  EXPECT_EQ("This project used its 20 automatic starts of today", pilot::for_project(rig.repo.path())->paused);
  // A different reason on the second refusal shows that the first pause text is kept and not
  // overwritten.
  rig.proofs->refusal = "another reason";
  EXPECT_FALSE(pilot::start_task(rig.daemon, *rig.proofs, request));
  EXPECT_EQ("This project used its 20 automatic starts of today", pilot::for_project(rig.repo.path())->paused);
  // The allowance is asked for before the run is started, so a refusal leaves no run behind.
  EXPECT_TRUE(rig.proofs->started.empty());
}

TEST(PilotStart, StartsTheRunWithTheTasksModelAndTrimmedText) {
  PilotRig rig;
  rig.turn_on();
  proto::CreateRequest request;
  request.cwd = rig.repo.path();
  request.agent.kind = proto::AgentKind::Claude;
  // The model is taken from the arguments, so "--model opus" must arrive as "opus" on the
  // implement step.
  request.agent.args = {"--model", "opus"};
  request.prompt = "  Fix the login bug \n";
  Result<std::string> run = pilot::start_task(rig.daemon, *rig.proofs, request);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ("run1", *run);
  ASSERT_EQ(1u, rig.proofs->started.size());
  EXPECT_EQ("Fix the login bug", rig.proofs->started[0].second);
  EXPECT_EQ("opus", rig.proofs->started[0].first.steps[0].model);
  // No Codex on an empty login PATH: still the preferred reviewer of Claude Code.
  EXPECT_EQ(std::vector<proto::AgentKind>{proto::AgentKind::Codex}, rig.proofs->started[0].first.steps[1].agents);

  request.prompt = " \n";
  EXPECT_EQ("Tell the pipeline its task.", pilot::start_task(rig.daemon, *rig.proofs, request).error().text());
  // One slot went to the run that started and one to the blank task, because the slot is taken
  // before the text is judged.
  EXPECT_EQ(2, rig.proofs->slots_taken);  // the allowance is spent all the same
}

TEST(PilotCheck, TwoHeldTasksInARowPauseThePilotAndAReadyOneResetsTheStreak) {
  PilotRig rig;
  rig.turn_on();
  // The streak goes 1 after r1, 0 after r2, 1 after r3 and 2 after r4, which is where the pilot
  // pauses.
  rig.failed("r1");
  rig.passed("r2");
  rig.failed("r3");
  rig.failed("r4");

  auto first = pilot::check_task(rig.daemon, *rig.proofs, rig.task("r1"));
  ASSERT_TRUE(first);
  EXPECT_EQ("the check failed", why(first->first));
  EXPECT_EQ(1u, pilot::for_project(rig.repo.path())->fails);

  auto ready = pilot::check_task(rig.daemon, *rig.proofs, rig.task("r2"));
  ASSERT_TRUE(ready);
  EXPECT_TRUE(ready->first.is<Delivery::Ready>());
  EXPECT_EQ(rig.proofs->runs["r2"].subject, ready->second);
  EXPECT_EQ(std::vector<proto::SessionId>{*rig.proofs->runs["r2"].subject}, rig.proofs->merged);
  EXPECT_EQ(0u, pilot::for_project(rig.repo.path())->fails);

  ASSERT_TRUE(pilot::check_task(rig.daemon, *rig.proofs, rig.task("r3")));
  // Had r2 not reset the streak, r3 would be the second failure and the pause would already show
  // here.
  EXPECT_FALSE(pilot::for_project(rig.repo.path())->paused);
  ASSERT_TRUE(pilot::check_task(rig.daemon, *rig.proofs, rig.task("r4")));
  EXPECT_EQ("2 tasks in a row did not pass their proofs", pilot::for_project(rig.repo.path())->paused);
}

TEST(PilotCheck, RunsStillGoingMissingOrConflicting) {
  PilotRig rig;
  rig.turn_on();
  proto::QueuedTask no_run = rig.task("x");
  // No verdict is given for a task without a run, which differs from a task whose run id is no
  // longer known.
  no_run.run.reset();
  EXPECT_FALSE(pilot::check_task(rig.daemon, *rig.proofs, no_run));

  rig.passed("going");
  // All stages are still marked Done, so it is the run's own state that holds back the verdict.
  rig.proofs->runs["going"].state = RunState::Running;
  EXPECT_FALSE(pilot::check_task(rig.daemon, *rig.proofs, rig.task("going")));

  auto missing = pilot::check_task(rig.daemon, *rig.proofs, rig.task("gone"));
  ASSERT_TRUE(missing);
  EXPECT_EQ("The pilot's pipeline no longer exists", why(missing->first));
  EXPECT_EQ(0u, pilot::for_project(rig.repo.path())->fails);  // no streak for a lost run

  rig.passed("conflict");
  // Three of the five files are named and the rest are counted, 5 - 3 = 2, hence "and 2 more".
  rig.proofs->merge = MergeOutcome::conflicting({"a.ts", "b.ts", "c.ts", "d.ts", "e.ts"});
  auto conflicting = pilot::check_task(rig.daemon, *rig.proofs, rig.task("conflict"));
  ASSERT_TRUE(conflicting);
  EXPECT_EQ("Would conflict with the base branch in a.ts, b.ts, c.ts and 2 more", why(conflicting->first));

  rig.passed("nobody");
  rig.proofs->runs["nobody"].subject.reset();
  // The conflict case above recorded a merge, so the list is emptied first; that it stays empty
  // shows no merge is tried without a session to merge.
  rig.proofs->merged.clear();
  auto nobody = pilot::check_task(rig.daemon, *rig.proofs, rig.task("nobody"));
  ASSERT_TRUE(nobody);
  EXPECT_EQ("Could not simulate the merge: There is no agent with the work", why(nobody->first));
  EXPECT_TRUE(rig.proofs->merged.empty());
}

// A queue pass asks the pilot about each task under proof and keeps its
// verdict, with the session that holds the work; one still proving stays so.
TEST(PilotQueue, APassKeepsThePilotsVerdictOnTasksUnderProof) {
  PilotRig rig;
  rig.turn_on();
  rig.passed("done-run");
  rig.passed("going-run");
  rig.proofs->runs["going-run"].state = RunState::Running;
  proto::QueuedTask done = rig.task("done-run");
  proto::QueuedTask going = rig.task("going-run");
  going.id = "0000000b";
  done.started_at = going.started_at = 5;
  done.delivery = going.delivery = Delivery::Proving{};
  // The queue is shared by the whole process, so it is emptied again after the snapshot. That
  // happens before the assertions, since a failing one would leave the test early and the tasks
  // would remain for later tests.
  tasks::install({done, going});
  // The handle is built from an empty one and a pointer to the rig's state, so the rig must
  // outlive the pass.
  tasks::run_pass(vorod::StateHandle(vorod::StateHandle(), &rig.daemon));
  std::vector<proto::QueuedTask> list = tasks::queue_snapshot();
  tasks::install({});
  ASSERT_EQ(2u, list.size());
  ASSERT_TRUE(list[0].delivery);
  EXPECT_TRUE(list[0].delivery->is<Delivery::Ready>());
  EXPECT_EQ(rig.proofs->runs["done-run"].subject, list[0].session);
  ASSERT_TRUE(list[1].delivery);
  EXPECT_TRUE(list[1].delivery->is<Delivery::Proving>());
  EXPECT_FALSE(list[1].session);
}

}  // namespace
