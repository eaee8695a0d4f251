// A save writes out again only the runs that changed since the last one:
// whatever the changes (an edit, new runs, finished runs dropped, a restart,
// a failed write), pipelines.json and the app's list are those of the whole
// list as it stands.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/daemon/pipelines/store.h"
#include "cli/daemon/runtime/state.h"
#include "core/frame.h"
#include "core/paths.h"
#include "core/pipeline/runs_file.h"
#include "core/proto/server_msg.h"
#include "tests/support/temp_home.h"

namespace pipelines {
namespace {

namespace fs = std::filesystem;
using pipeline::RunState;

pipeline::Run run_of(const std::string& id, RunState state) {
  pipeline::Run run;
  run.id = id;
  run.project = "/tmp/shop";
  run.name = "Mine";
  run.task = "task of " + id + "\nwith \"quotes\"";
  run.steps.resize(2);
  run.stages.resize(2);
  run.state = state;
  if (state == RunState::Done) run.ended_at = 1;
  return run;
}

struct SaveRig {
  test_support::TempHome home;
  vorod::StateHandle daemon = std::make_shared<vorod::DaemonState>();
  std::shared_ptr<vorod::FrameQueue> app = std::make_shared<vorod::FrameQueue>();
  SaveRig() {
    forget_all();
    restore(daemon);
    vorod::ClientEntry entry;
    entry.queue = vorod::FrameSender(app);
    entry.follows = true;
    entry.kind = 0;
    daemon->clients.emplace(1, std::move(entry));
  }
  ~SaveRig() { forget_all(); }

  // Saves, then checks the file and the app's newest frame against the list.
  void saved_as_listed(const char* after) {
    SCOPED_TRACE(after);
    flush();
    const std::vector<pipeline::Run> runs = list_runs();
    std::ifstream in(paths::pipelines_path());
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(*pipeline::runs_file_text(runs), text.str());
    std::optional<vorod::SharedFrame> last;
    while (std::optional<vorod::SharedFrame> frame = app->try_recv()) last = *frame;
    ASSERT_TRUE(last);
    EXPECT_EQ(*frame::encode_frame(proto::ServerMsg{proto::ServerMsg::PipelineRuns{runs}}), **last);
  }
};

TEST(PipelineSave, TheFileAndTheAppsListFollowEveryChange) {
  SaveRig rig;
  rig.saved_as_listed("an empty list");
  for (int i = 0; i < 3; ++i) add_run(run_of("r" + std::to_string(i), RunState::Running));
  rig.saved_as_listed("three new runs");
  update_run("r1", [](pipeline::Run& r) { r.stages[0].note = "half way"; });
  rig.saved_as_listed("an edit of the middle one");
  for (int i = 0; i < 31; ++i) add_run(run_of("d" + std::to_string(i), RunState::Done));
  rig.saved_as_listed("finished runs beyond those kept dropped");
  EXPECT_EQ(33u, list_runs().size());
  update_run("r0", [](pipeline::Run& r) { r.state = RunState::Failed; });
  update_run("d30", [](pipeline::Run& r) { r.task = "again"; });
  rig.saved_as_listed("two edits in one save");

  const std::vector<pipeline::Run> before = list_runs();
  forget_all();
  restore(rig.daemon);
  EXPECT_EQ(before, list_runs());
  update_run("r2", [](pipeline::Run& r) { r.at = 1; });
  rig.saved_as_listed("an edit after a restart");
}

TEST(PipelineSave, AWriteThatFailedIsMadeWholeByTheNext) {
  SaveRig rig;
  add_run(run_of("r0", RunState::Running));
  add_run(run_of("r1", RunState::Running));
  rig.saved_as_listed("two runs");
  // A folder in the file's place: the write fails, the change stays to write.
  fs::remove(paths::pipelines_path());
  fs::create_directories(paths::pipelines_path() / "in-the-way");
  update_run("r1", [](pipeline::Run& r) { r.stages[1].note = "lost once"; });
  save();
  ASSERT_TRUE(fs::is_directory(paths::pipelines_path()));
  fs::remove_all(paths::pipelines_path());
  save();
  rig.saved_as_listed("the next save");
  std::ifstream in(paths::pipelines_path());
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_NE(std::string::npos, text.str().find("lost once"));
  struct stat st {};
  ASSERT_EQ(0, ::stat(paths::pipelines_path().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

}  // namespace
}  // namespace pipelines
