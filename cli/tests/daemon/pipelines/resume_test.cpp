// A Tell stage that a daemon found running when it started: its request is
// typed again only when the agent's activity lacks the stage's note from
// after the stage started, so that a stop between the save and the typing
// loses nothing and a stop after it sends nothing twice.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/daemon/pipelines/driver.h"
#include "cli/daemon/pipelines/store.h"
#include "cli/tests/daemon/session_support.h"
#include "core/proto/activity.h"
#include "core/times.h"

namespace pipelines {
namespace {

using pipeline::StageState;
using pipeline::StepKind;

TEST(PipelineResume, ATellIsTypedAgainOnlyWithoutItsNote) {
  struct Case {
    const char* name;
    std::optional<std::string> note;  // in the agent's activity
    bool note_before_start;
    bool typed;
  };
  const Case cases[] = {
      {"cut before the typing", std::nullopt, false, true},
      {"typed before the stop", "Pipeline «Mine»: sent a request", false, false},
      {"queued before the stop", "Pipeline «Mine»: left a request in the queue", false, false},
      {"a note of an earlier attempt", "Pipeline «Mine»: sent a request", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_test::Rig rig(proto::AgentKind::Claude);
    rig.link();
    vorod::insert_session(*rig.state, rig.session);
    forget_all();
    restore(rig.state);
    const std::uint64_t started = times::now_ms() - 60'000;
    if (c.note) {
      vorod::Session::Guard core = rig.session->lock();
      core->activity.push_back({c.note_before_start ? started - 1 : started + 1, proto::ActivityKind::Note{*c.note}});
    }
    // A run id of its own per case: the driver takes up a cut start once.
    const std::string id = std::string("tell-") + std::to_string(&c - cases);
    pipeline::Run run;
    run.id = id;
    run.project = rig.home.path();
    run.name = "Mine";
    run.task = "add a line";
    pipeline::Step tell;
    tell.kind = StepKind::Tell;
    tell.prompt = "also note the date";
    run.steps = {tell};
    run.stages.resize(1);
    run.stages[0].state = StageState::Running;
    run.stages[0].started_at = started;
    run.subject = rig.session->id();
    add_run(run);
    pipelines::advance(rig.state, id);
    // The driver pastes before it returns; the bytes reach the terminal on
    // the holder's writer thread.
    EXPECT_EQ(c.typed ? 1u : 0u, rig.session->info().sends);
    if (c.typed) {
      const std::string typed = rig.typed_until("also note the date");
      EXPECT_NE(std::string::npos, typed.find("also note the date")) << typed;
    }
    forget_all();
  }
}

}  // namespace
}  // namespace pipelines
