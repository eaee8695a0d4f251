// What a pipeline waits for wakes its driver at once: an event of one of the
// run's agents does, an event of any other agent does not.
#include <gtest/gtest.h>

#include "cli/daemon/pipelines/store.h"
#include "cli/daemon/pipelines/thread.h"
#include "cli/daemon/runtime/events.h"
#include "tests/support/temp_home.h"

namespace pipelines {
namespace {

void drain() {
  while (wake_channel().try_recv()) {
  }
}

TEST(PipelineWake, AnEventOfARunsAgentWakesTheDriver) {
  test_support::TempHome home;
  forget_all();
  pipeline::Run run;
  run.id = "woken";
  run.project = home.path();
  run.steps.resize(1);
  run.steps[0].kind = pipeline::StepKind::Review;
  run.stages.resize(1);
  run.subject = proto::SessionId::random();
  add_run(run);
  proto::SessionInfo agent;
  agent.id = *run.subject;
  agent.cwd = home.path();
  proto::SessionInfo other = agent;
  other.id = proto::SessionId::random();

  drain();
  events::publish(other, automation::Trigger::LimitHit);
  EXPECT_FALSE(wake_channel().try_recv());
  events::publish(agent, automation::Trigger::LimitHit);
  EXPECT_TRUE(wake_channel().try_recv());
  forget_all();
}

}  // namespace
}  // namespace pipelines
