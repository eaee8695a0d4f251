// The task queue on a daemon state of this process: stand-in sessions count
// as running work, and folders that do not exist make starts fail at once,
// so no agent is started.
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/pipelines/store.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/tasks/queue.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/schedule/files.h"
#include "core/wire.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// The queue belongs to the process and not to the DaemonState, so a Rig empties it both when it is
// made and when it goes; otherwise tasks of one test would show up in the next. For the same
// reason only one Rig can be in use at a time.
struct Rig {
  test_support::TempHome home;
  vorod::StateHandle daemon = std::make_shared<vorod::DaemonState>();

  Rig() {
    tasks::install({});
    // Registers a client whose frames end up in `client`, where notices() collects them. `client`
    // is declared further down but is ready here, since all members are initialized before the
    // constructor's body runs.
    daemon->clients[0] = vorod::ClientEntry{vorod::FrameSender(client), true, 1};
  }
  // The notices sent to the client since the last call.
  std::vector<proto::ServerMsg::Notice> notices() {
    std::vector<proto::ServerMsg::Notice> out;
    // Takes what is queued without waiting, so a notice has to be sent before the call that looks
    // for it. Messages of other types are dropped, and a second call in a row finds nothing.
    while (std::optional<vorod::SharedFrame> frame = client->try_recv()) {
      // The message starts after the frame's first 4 bytes, so decoding from the beginning would
      // fail.
      auto msg = wire::decode<proto::ServerMsg>(std::span<const std::uint8_t>(**frame).subspan(4));
      if (msg && msg->is<proto::ServerMsg::Notice>()) out.push_back(*msg->get_if<proto::ServerMsg::Notice>());
    }
    return out;
  }
  ~Rig() { tasks::install({}); }

  std::shared_ptr<vorod::FrameQueue> client = std::make_shared<vorod::FrameQueue>();

  // Adds a session that has no agent behind it: the queue sees only its status and check. A fixed
  // id is passed when a task must find the session by its derived id.
  proto::SessionId add_session(proto::Status status, std::optional<proto::SessionId> id = std::nullopt,
                               std::optional<proto::CheckState> check = std::nullopt) {
    proto::SessionInfo info;
    info.id = id.value_or(proto::SessionId::random());
    info.cwd = info.project = home.path();
    info.status = status;
    info.check = check;
    vorod::insert_session(*daemon, std::make_shared<vorod::Session>(info));
    return info.id;
  }
  void set_status(const proto::SessionId& id, proto::Status status) {
    // The status is changed under the session's lock, which is released on return, so the next
    // pass can take it.
    vorod::Session::Guard core = vorod::session(*daemon, id)->lock();
    core->info.status = status;
  }
  // A task that has not started. Tests that run a pass give it a folder that does not exist, so
  // its start fails at once with an error on the task.
  static proto::QueuedTask task(std::string id, const char* folder) {
    proto::QueuedTask t;
    t.id = std::move(id);
    t.request.cwd = folder;
    t.request.prompt = "work";
    t.created_at = 1;
    return t;
  }
  // The reference points into `list`, so the list has to live as long as the result is used.
  const proto::QueuedTask& find(const std::vector<proto::QueuedTask>& list, const std::string& id) {
    for (const proto::QueuedTask& t : list) {
      if (t.id == id) return t;
    }
    throw std::runtime_error("no task " + id);
  }
};

TEST(TaskQueue, DerivedSessionIdIsStableAndAVersionFourUuid) {
  const proto::SessionId a = tasks::derived_session("0a1b2c3d", 1000);
  // The same task id and start time must give the same session id: load relies on it to find the
  // session of a task that was starting when the daemon stopped. A change in either input must
  // give another id.
  EXPECT_EQ(a, tasks::derived_session("0a1b2c3d", 1000));
  EXPECT_NE(a, tasks::derived_session("0a1b2c3d", 1001));
  EXPECT_NE(a, tasks::derived_session("0a1b2c3e", 1000));
  // In a version 4 UUID the high half of byte 6 is 4 and the top two bits of byte 8 are 10. So
  // 0x4a passes the first mask as 0x40, and 0xb3 the second as 0x80.
  EXPECT_EQ(0x40, a.bytes[6] & 0xf0);
  EXPECT_EQ(0x80, a.bytes[8] & 0xc0);
}

// A pass fills each folder up to its room; running sessions count, idle ones
// do not, and a start that fails leaves its error on the task.
TEST(TaskQueue, APassStartsTasksOnlyWhereTheirFolderHasRoom) {
  Rig rig;
  const char* a = "/nonexistent/voro-a";
  const char* b = "/nonexistent/voro-b";
  proto::QueuedTask busy1 = Rig::task("00000001", a);
  proto::QueuedTask busy2 = Rig::task("00000002", a);
  // Two started tasks with a Working and a Starting session fill folder a, whose room is two
  // without a settings file. Task 00000003 has to wait there, while folder b is still empty.
  busy1.started_at = busy2.started_at = 5;
  const proto::SessionId s1 = rig.add_session(proto::Status::Working);
  busy1.session = s1;
  busy2.session = rig.add_session(proto::Status::Starting);
  tasks::install({busy1, busy2, Rig::task("00000003", a), Rig::task("00000004", b)});

  tasks::run_pass(rig.daemon);
  std::vector<proto::QueuedTask> list = tasks::queue_snapshot();
  EXPECT_FALSE(rig.find(list, "00000003").started_at);  // folder a is full
  const proto::QueuedTask& other = rig.find(list, "00000004");
  // A start that fails still sets started_at, so the task counts as started and carries its error.
  EXPECT_TRUE(other.started_at);
  ASSERT_TRUE(other.error);
  EXPECT_NE(std::string::npos, other.error->find("does not exist")) << *other.error;

  // With one session idle, folder a has one running task of two and the pass tries 00000003. Its
  // folder does not exist, so the error is the proof that the start was tried.
  rig.set_status(s1, proto::Status::Idle);
  tasks::run_pass(rig.daemon);
  EXPECT_TRUE(rig.find(tasks::queue_snapshot(), "00000003").error);

  // The file is owner-only and every task keeps all eleven keys.
  struct stat st {};
  ASSERT_EQ(0, ::stat(paths::tasks_path().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  nlohmann::json file = nlohmann::json::parse(rig.home.read("tasks.json"));
  ASSERT_EQ(4u, file["items"].size());
  EXPECT_EQ(11u, file["items"][0].size());
  // Item 2 is 00000003, which has no run: the key is written as null instead of being left out.
  EXPECT_TRUE(file["items"][2]["run"].is_null());
  EXPECT_EQ(1, file["version"]);
}

TEST(TaskQueue, ParallelSettingIsReadEveryPassAndBounded) {
  struct Case {
    const char* settings;
    std::size_t started;
  };
  // Zero is raised to 1 and 20 is cut to 8, but a negative number is not raised to 1: like a
  // missing file it gives the default of 2.
  const Case cases[] = {{"", 2}, {R"({"tasks_parallel": 0})", 1}, {R"({"tasks_parallel": 20})", 8},
                        {R"({"tasks_parallel": -3})", 2}, {R"({"tasks_parallel": 3})", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // A new Rig for each row brings a new home, so no settings file is left over, and an empty
    // queue.
    Rig rig;
    if (*c.settings) rig.home.write("settings.json", c.settings);
    std::vector<proto::QueuedTask> list;
    // Ten tasks are more than the upper bound of 8, so it is the limit that stops the pass and not
    // the end of the list. Each start fails, yet it uses up room within the pass; otherwise all
    // ten would be started.
    for (int i = 0; i < 10; ++i) list.push_back(Rig::task("task000" + std::to_string(i), "/nonexistent/voro-c"));
    tasks::install(list);
    tasks::run_pass(rig.daemon);
    std::size_t started = 0;
    for (const proto::QueuedTask& t : tasks::queue_snapshot()) started += t.started_at ? 1 : 0;
    EXPECT_EQ(c.started, started);
  }
}

// A task that was starting when the daemon stopped takes the session it
// made, is marked when only its holder survived, and otherwise waits again.
TEST(TaskQueue, LoadSettlesTasksThatWereStarting) {
  Rig rig;
  proto::QueuedTask made = Rig::task("aaaaaaa1", "/tmp");
  proto::QueuedTask held = Rig::task("aaaaaaa2", "/tmp");
  proto::QueuedTask lost = Rig::task("aaaaaaa3", "/tmp");
  proto::QueuedTask piped = Rig::task("aaaaaaa4", "/tmp");
  made.started_at = held.started_at = lost.started_at = piped.started_at = 77;
  piped.run = "run-1";
  // The tasks go to disk and not through install, because load reads them from the file.
  ASSERT_TRUE(schedule::save_tasks(paths::tasks_path(), {made, held, lost, piped}));
  rig.add_session(proto::Status::Working, tasks::derived_session("aaaaaaa1", 77));
  // Here an ordinary file at the socket's path stands in for a holder that survived. There is no
  // session with that derived id, which sets this task apart from the first one.
  const fs::path socket = paths::pty_socket(tasks::derived_session("aaaaaaa2", 77).text());
  fs::create_directories(socket.parent_path());
  std::ofstream(socket).put('\n');

  tasks::load(*rig.daemon);
  std::vector<proto::QueuedTask> list = tasks::queue_snapshot();
  ASSERT_EQ(4u, list.size());
  EXPECT_EQ(tasks::derived_session("aaaaaaa1", 77), list[0].session);
  EXPECT_EQ("The daemon stopped while this task was starting; its agent kept running.", list[1].error.value_or(""));
  // With neither a session nor a socket the start time is cleared, so a later pass can start the
  // task again.
  EXPECT_FALSE(list[2].started_at);
  // A task with a run keeps its start time although it has no session: its progress is told by the
  // run.
  EXPECT_EQ(77u, list[3].started_at.value_or(0));
  // What load settled is on disk.
  auto saved = schedule::load_tasks(paths::tasks_path());
  ASSERT_TRUE(saved && *saved);
  EXPECT_FALSE((**saved)[2].started_at);
}

TEST(TaskQueue, EnqueueAsksForAWorktreeAndRemoveKeepsTheOrder) {
  Rig rig;
  proto::CreateRequest request;
  request.cwd = "/nonexistent/voro-d";
  request.prompt = "one";
  // The request names no worktree. The queue adds an empty one, with neither branch nor base
  // chosen.
  tasks::enqueue(rig.daemon, request);
  request.prompt = "two";
  tasks::enqueue(rig.daemon, request);
  std::vector<proto::QueuedTask> list = tasks::queue_snapshot();
  ASSERT_EQ(2u, list.size());
  EXPECT_NE(list[0].id, list[1].id);
  EXPECT_EQ(8u, list[0].id.size());
  ASSERT_TRUE(list[0].request.worktree);
  EXPECT_FALSE(list[0].request.worktree->branch);
  EXPECT_FALSE(list[0].request.worktree->base);
  // An id that is not in the queue is ignored: afterwards only the removal of the first task
  // shows.
  tasks::remove(rig.daemon, "nothere");
  tasks::remove(rig.daemon, list[0].id);
  list = tasks::queue_snapshot();
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ("two", list[0].request.prompt);
}

TEST(TaskQueueSummary, CountsReadyNeedAndFailingSessions) {
  struct Case {
    const char* name;
    std::vector<std::pair<proto::Status, std::optional<proto::CheckState>>> sessions;
    const char* body;
    proto::NoticeKind kind;
  };
  using proto::CheckState;
  using proto::Status;
  // Each session is counted once, and waiting comes before a failed check: in the second case the
  // first session is both, yet the text says 2 and 1, not 2 and 2. Parts with a count of zero are
  // left out. One waiting session makes the notice NeedsInput; failed checks alone leave it Done.
  const Case cases[] = {
      {"all ready", {{Status::Idle, std::nullopt}, {Status::Exited, CheckState::Passed}, {Status::Idle, std::nullopt}},
       "3 tasks ready to review.", proto::NoticeKind::Done},
      {"waiting beats a failed check",
       {{Status::NeedsInput, CheckState::Failed}, {Status::NeedsInput, std::nullopt}, {Status::Idle, CheckState::Failed}},
       "2 need you; 1 with the check failing.", proto::NoticeKind::NeedsInput},
      {"one of each", {{Status::Idle, std::nullopt}, {Status::NeedsInput, std::nullopt}, {Status::Idle, CheckState::Failed}},
       "1 task ready to review; 1 needs you; 1 with the check failing.", proto::NoticeKind::NeedsInput},
      {"only failing", {{Status::Idle, CheckState::Failed}, {Status::Exited, CheckState::Failed}},
       "2 with the check failing.", proto::NoticeKind::Done},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<proto::SessionInfo> infos;
    for (const auto& [status, check] : c.sessions) {
      proto::SessionInfo info;
      info.status = status;
      info.check = check;
      infos.push_back(info);
    }
    tasks::Summary got = tasks::summarize(infos);
    EXPECT_EQ(c.body, got.body);
    EXPECT_EQ(c.kind, got.kind);
  }
}

// The end of the queue is told once, on the first task's session; a task
// added and finished afterwards makes the queue end again.
TEST(TaskQueue, AFinishedQueueIsToldOnceUntilATaskIsAdded) {
  Rig rig;
  proto::QueuedTask done = Rig::task("bbbbbbb1", "/nonexistent/voro-e");
  proto::QueuedTask asks = Rig::task("bbbbbbb2", "/nonexistent/voro-e");
  proto::QueuedTask failed = Rig::task("bbbbbbb3", "/nonexistent/voro-e");
  // All three tasks have started, so only the Working session of `asks` keeps the queue from being
  // finished.
  done.started_at = asks.started_at = failed.started_at = 9;
  const proto::SessionId first = rig.add_session(proto::Status::Idle);
  done.session = first;
  asks.session = rig.add_session(proto::Status::Working);
  failed.error = "no such folder";
  tasks::install({done, asks, failed});

  tasks::run_pass(rig.daemon);
  EXPECT_TRUE(rig.notices().empty()) << "one task still works";

  // A session that waits for the user no longer counts as running, so this pass finds the queue at
  // its end.
  rig.set_status(*asks.session, proto::Status::NeedsInput);
  tasks::run_pass(rig.daemon);
  std::vector<proto::ServerMsg::Notice> told = rig.notices();
  ASSERT_EQ(1u, told.size());
  EXPECT_EQ(first, told[0].id);
  EXPECT_EQ("Task queue finished", told[0].title);
  // Three tasks give a text about two: the failed one has no session to count.
  EXPECT_EQ("1 task ready to review; 1 needs you.", told[0].body);
  EXPECT_EQ(proto::NoticeKind::NeedsInput, told[0].kind);

  tasks::run_pass(rig.daemon);
  EXPECT_TRUE(rig.notices().empty());

  // A task added fails to start in its pass; the pass after tells the end again.
  proto::CreateRequest request;
  request.cwd = "/nonexistent/voro-e";
  request.prompt = "more";
  // Enqueue runs a pass itself, in which the new task fails to start. That pass stays silent, so
  // the notice is expected only from the next one.
  tasks::enqueue(rig.daemon, request);
  EXPECT_TRUE(rig.notices().empty());
  tasks::run_pass(rig.daemon);
  told = rig.notices();
  ASSERT_EQ(1u, told.size());
  // The text is the same as before, since the new task failed without a session.
  EXPECT_EQ("1 task ready to review; 1 needs you.", told[0].body);
}

// A queue whose every task failed to start ends without a notice.
TEST(TaskQueue, AQueueOfFailedStartsEndsSilently) {
  Rig rig;
  proto::QueuedTask failed = Rig::task("ccccccc1", "/nonexistent/voro-f");
  failed.started_at = 3;
  // The task has ended but made no session, so there is none a notice could be put on.
  failed.error = "no such folder";
  tasks::install({failed});
  tasks::run_pass(rig.daemon);
  EXPECT_TRUE(rig.notices().empty());
}

// A pipeline task counts as running until its run finishes (a failed run
// waits for the user and still counts); the queue's end is then told on the
// agent that holds the run's work.
TEST(TaskQueue, APipelineTaskRunsUntilItsRunFinishes) {
  Rig rig;
  // The runs are kept for the whole process, like the queue, but the Rig does not clear them. They
  // are therefore forgotten here and again at the end of the test.
  pipelines::forget_all();
  pipelines::restore(rig.daemon);
  const proto::SessionId copy = rig.add_session(proto::Status::Idle);
  pipeline::Run run;
  run.id = "run1";
  run.steps.resize(2);
  run.stages.resize(2);
  // The first id belongs to no session of the daemon and the second stage is left empty. The run's
  // session is expected to be `copy`, the one id that can be found.
  run.stages[0].sessions = {proto::SessionId::random(), copy};
  pipelines::add_run(run);
  proto::QueuedTask piped = Rig::task("ddddddd1", "/nonexistent/voro-g");
  piped.started_at = 4;
  piped.pipeline = "mine";
  piped.run = "run1";
  tasks::install({piped});
  EXPECT_EQ(std::optional<proto::SessionId>(copy), pipelines::run_session("run1"));

  // `copy` is idle all along, which would end an ordinary task. For a pipeline task the state of
  // the run decides, so none of these three states may bring a notice.
  for (pipeline::RunState state : {pipeline::RunState::Running, pipeline::RunState::Waiting, pipeline::RunState::Failed}) {
    pipelines::update_run("run1", [&](pipeline::Run& r) { r.state = state; });
    EXPECT_TRUE(tasks::is_active(*rig.daemon, piped)) << static_cast<int>(state);
    tasks::run_pass(rig.daemon);
    EXPECT_TRUE(rig.notices().empty());
  }
  pipelines::update_run("run1", [](pipeline::Run& r) { r.state = pipeline::RunState::Done; });
  EXPECT_FALSE(tasks::is_active(*rig.daemon, piped));
  tasks::run_pass(rig.daemon);
  std::vector<proto::ServerMsg::Notice> told = rig.notices();
  ASSERT_EQ(1u, told.size());
  EXPECT_EQ(copy, told[0].id);
  // Once the run is done its task is summed up by the status of `copy`: idle without a failed
  // check, so ready to review.
  EXPECT_EQ("1 task ready to review.", told[0].body);
  pipelines::forget_all();
}

}  // namespace
