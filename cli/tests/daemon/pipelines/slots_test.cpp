// The automations' daily allowance of agents as the pipelines spend it, and
// the rules kept away from what a pipeline's agents do at their stages.
#include "cli/daemon/pipelines/slots.h"

#include <mutex>

#include <gtest/gtest.h>

#include "cli/daemon/project_events/emit.h"
#include "cli/daemon/automations/state.h"
#include "cli/daemon/pipelines/driver.h"
#include "cli/daemon/pipelines/store.h"
#include "cli/daemon/pipelines/thread.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/session/session.h"
#include "core/times.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace pipelines {
namespace {

using pipeline::RunState;
using pipeline::StageState;
using pipeline::StepKind;

// Gives each case an empty run store, an untouched daily allowance and one idle Claude session,
// `author`, for its runs to work with. `home` is declared first, so the temporary home stands
// before restore() looks for pipelines.json and goes away only after the destructor has emptied
// the store.
struct Rig {
  test_support::TempHome home;
  std::shared_ptr<vorod::DaemonState> daemon = std::make_shared<vorod::DaemonState>();
  proto::SessionId author = proto::SessionId::random();
  Rig() {
    forget_all();
    restore(daemon);
    {
      // The allowance is the process's: each case starts with a fresh day.
      automations::AutomationState& state = automations::daemon_state();
      std::lock_guard<std::mutex> lock(state.mu);
      state.saved.started.clear();
    }
    proto::SessionInfo info;
    info.id = author;
    info.name = "author";
    info.agent.kind = proto::AgentKind::Claude;
    info.cwd = home.path();
    info.status = proto::Status::Idle;
    vorod::insert_session(*daemon, std::make_shared<vorod::Session>(std::move(info)));
  }
  ~Rig() { forget_all(); }
};

// Marks a run as started on a rule's behalf. The project is the same /tmp/shop that run_of() gives
// its runs and that the spent day below is charged to.
proto::Provenance by_rule() {
  proto::Provenance origin;
  origin.by = proto::ProvenanceKind::Rule{"/tmp/shop", "ship"};
  origin.depth = 1;
  return origin;
}

// The single step gets a single stage, because a stage is found by the index of its step.
pipeline::Run run_of(const std::string& id, pipeline::Step step, std::optional<proto::Provenance> origin) {
  pipeline::Run run;
  run.id = id;
  run.project = "/tmp/shop";
  run.name = "Mine";
  run.task = "add a line";
  run.steps = {std::move(step)};
  run.stages.resize(1);
  run.origin = std::move(origin);
  return run;
}

// Counts the starts of all projects together. It takes the state's mutex, which is not recursive,
// so a caller must not already hold it.
std::size_t slots_taken() {
  automations::AutomationState& state = automations::daemon_state();
  std::lock_guard<std::mutex> lock(state.mu);
  return state.saved.started.size();
}

TEST(PipelineSlots, OnlyARunStartedOnBehalfOfARuleTakesOne) {
  Rig rig;
  pipeline::Step implement;
  implement.kind = StepKind::Implement;
  // Both calls return nullopt, meaning no refusal, so only the count tells them apart: still 0
  // after the run without an origin, 1 after the rule's.
  EXPECT_EQ(std::nullopt, take_automation_slot(run_of("r1", implement, std::nullopt)));
  EXPECT_EQ(0u, slots_taken());
  EXPECT_EQ(std::nullopt, take_automation_slot(run_of("r2", implement, by_rule())));
  EXPECT_EQ(1u, slots_taken());
}

TEST(PipelineSlots, AStageThatWouldStartAnAgentFailsWhenTheDayIsSpent) {
  const std::string spent = "Automations have already started 20 agents today in this project";
  pipeline::Step implement;
  implement.kind = StepKind::Implement;
  // With two copies asked for, the empty session list below also shows that no first copy was
  // started before the refusal.
  implement.count = 2;
  pipeline::Step review;
  review.kind = StepKind::Review;
  pipeline::Step handoff;
  handoff.kind = StepKind::Handoff;
  handoff.agents = {proto::AgentKind::Codex};
  for (const pipeline::Step& step : {implement, review, handoff}) {
    SCOPED_TRACE(static_cast<int>(step.kind));
    Rig rig;
    // Spends the whole day through the real call, each of which must succeed. The loop follows
    // kDailyAgents, while `spent` spells the number out as 20.
    for (std::size_t i = 0; i < automations::kDailyAgents; ++i)
      ASSERT_TRUE(automations::take_daily_slot(automations::daemon_state(), "/tmp/shop", times::now_ms()));
    pipeline::Run run = run_of("r1", step, by_rule());
    // A review without a subject fails because no agent has the work, so the subject is set to let
    // the allowance be the reason for the failure.
    run.subject = rig.author;
    add_run(run);
    pipelines::advance(rig.daemon, "r1");
    const pipeline::Run after = *get_run("r1");
    EXPECT_EQ(RunState::Failed, after.state);
    EXPECT_EQ(StageState::Failed, after.stages[0].state);
    EXPECT_EQ(spent, after.stages[0].note.value_or(""));
    EXPECT_TRUE(after.stages[0].sessions.empty());
    // The refused stage adds no entry of its own to the day's count.
    EXPECT_EQ(automations::kDailyAgents, slots_taken());
  }
}

// Six events are raised and two arrive. Of the stage agent's five, only PrOpened passes; the
// sixth, from an agent outside the run, passes as usual.
TEST(PipelineSlots, TheRulesHearNothingOfAStageAgentsOwnEvents) {
  Rig rig;
  std::mutex mu;
  std::vector<automation::Event> heard;
  ASSERT_TRUE(events::start([&](automation::Event&& e) {
    std::lock_guard<std::mutex> lock(mu);
    heard.push_back(std::move(e));
  }));
  pipeline::Step implement;
  implement.kind = StepKind::Implement;
  pipeline::Run run = run_of("r1", implement, std::nullopt);
  // Being listed in a stage of a running run is what makes `author` a pipeline's agent.
  run.stages[0].sessions = {rig.author};
  add_run(run);
  const proto::SessionInfo author = vorod::session(*rig.daemon, rig.author)->info();
  // A copy with a new id, so that nothing but membership in the run sets the two agents apart.
  proto::SessionInfo other = author;
  other.id = proto::SessionId::random();
  // Empties the channel of earlier wakes, so that the ones expected below can only come from the
  // events.
  while (wake_channel().try_recv()) {
  }

  // Both ways an event about an agent is raised: the session's own and a feature's.
  events::publish(author, automation::Trigger::TurnDone);
  // try_recv() also consumes the wake, so the next expectation needs one of its own.
  EXPECT_TRUE(wake_channel().try_recv()) << "the driver is woken instead";
  vorod::project_events::emit_session_event(author, automation::Trigger::TurnDone);
  EXPECT_TRUE(wake_channel().try_recv()) << "the driver is woken instead";
  events::publish_with_origin(author, automation::Trigger::ReviewDone, true, std::nullopt);
  vorod::project_events::emit_session_event(author, automation::Trigger::AgentLost);
  vorod::project_events::emit_session_event(author, automation::Trigger::PrOpened,
                                            std::string("https://example.com/pull/1"));
  events::publish(other, automation::Trigger::TurnDone);
  // Events are handed on in order: the last one's arrival says the others came before.
  ASSERT_TRUE(test_support::wait_until([&] {
    std::lock_guard<std::mutex> lock(mu);
    return heard.size() >= 2;
  }));
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(2u, heard.size());
  EXPECT_EQ(automation::Trigger::PrOpened, heard[0].when);
  EXPECT_EQ(other.id, heard[1].agents.at(0).id);

  // The stage still lists the session; the run's state alone ends its membership.
  update_run("r1", [](pipeline::Run& r) { r.state = RunState::Failed; });
  EXPECT_FALSE(is_pipeline_session(rig.author)) << "a failed run's agents are the rules' again";
}

}  // namespace
}  // namespace pipelines
