// Whether a pipeline run is still in progress, as the questions ask it.
#include <gtest/gtest.h>

#include "cli/daemon/pipelines/store.h"
#include "core/proto/pipeline.h"

namespace {

using pipeline::RunState;

pipeline::Run run(std::string id, RunState state) {
  pipeline::Run r;
  r.id = std::move(id);
  r.state = state;
  return r;
}

TEST(PipelineRunOpen, OnlyARunningRunWithExactlyThatIdIsOpen) {
  pipelines::restore_runs({run("a1b2c3d4e5", RunState::Running), run("waiting001", RunState::Waiting),
                           run("done000001", RunState::Done), run("failed0001", RunState::Failed),
                           run("stopped001", RunState::Stopped)});
  struct Case {
    const char* id;
    bool open;
  };
  const Case cases[] = {
      {"a1b2c3d4e5", true}, {"waiting001", false}, {"done000001", false}, {"failed0001", false},
      {"stopped001", false}, {"", false}, {"unknown", false}, {"A1B2C3D4E5", false}, {"a1b2c3d4e", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.open, pipelines::run_open(c.id)) << '"' << c.id << '"';

  pipelines::restore_runs({});
  EXPECT_FALSE(pipelines::run_open("a1b2c3d4e5"));
}

}  // namespace
