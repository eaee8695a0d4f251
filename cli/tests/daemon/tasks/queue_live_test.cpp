// The task queue and the routines through a real daemon, real holders and a
// stand-in agent that appends the prompt it was started with to a shared
// file: tasks start where their folder has room, and daemons stopped or
// killed at any moment start each task, and each due routine, once.
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "core/proto/queue.h"
#include "core/schedule/files.h"
#include "core/schedule/schedule.h"
#include "core/times.h"
#include "tests/support/git_repo.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::wait_until;

// The stand-in agent, installed as `muse` (an agent CLI that takes its
// prompt as its last argument and is followed by its screen): it notes the
// prompt, prints for a while (so it counts as working) and then waits
// quietly, as an agent at its prompt does. It prints until the file
// finish-<prompt> appears in the control folder, or for about two seconds
// when the control folder holds "brief". Asked its version (as the daemon
// asks every agent CLI when it starts), it answers at once.
constexpr const char* kAgent = R"sh(#!/bin/sh
if [ "$*" = --version ]; then echo '1.0.0'; exit 0; fi
for last; do :; done
printf '%s\n' "$last" >> '@CONTROL@/prompts'
i=0
while [ ! -e "@CONTROL@/finish-$last" ]; do
  i=$((i + 1))
  echo "working on $last ($i)"
  if [ -e '@CONTROL@/brief' ] && [ $i -ge 10 ]; then break; fi
  sleep 0.2
done
echo "finished $last"
exec cat > /dev/null
)sh";

class Daemon : public test_support::LiveDaemon {
 public:
  Daemon() : LiveDaemon(VORO_BINARY, 90s, 30s) {
    // A daemon that stops answering fails the test's requests (and so its
    // checks, with the log) instead of holding the test until CTest kills it.
    timeval tv{30, 0};
    ::setsockopt(connection().fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  // SIGKILL (or another signal), and back only once the process is gone.
  void end(int sig) {
    launcher().signal(sig);
    if (!launcher().wait_exit(90s)) throw std::runtime_error("the daemon did not end");
  }
};

class QueueLive : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    std::string script = kAgent;
    for (std::size_t at; (at = script.find("@CONTROL@")) != std::string::npos;) {
      script.replace(at, 9, control_.path().string());
    }
    const fs::path agent = user_home_.write(".local/bin/muse", script);
    fs::permissions(agent, fs::perms::owner_all);
  }
  void TearDown() override {
    daemon_.reset();
    holder::end_orphans();
  }

  // The prompts the agents were started with, in the order they noted them.
  std::vector<std::string> prompts() const {
    std::vector<std::string> out;
    std::istringstream in(control_.read("prompts"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The agent sessions (not counting anything else) per prompt.
  std::map<std::string, int> sessions_per_prompt() {
    std::map<std::string, int> out;
    for (const proto::SessionInfo& s : daemon_->list()) {
      if (s.agent.kind == proto::AgentKind::Muse) ++out[s.prompt.value_or("")];
    }
    return out;
  }
  // The lines every daemon of the home logged about the tasks and the
  // terminal holders, for the failure messages.
  std::string task_log() {
    std::string out;
    std::istringstream in(daemon_ ? daemon_->launcher().log() : std::string());
    for (std::string line; std::getline(in, line);) {
      if (line.find("task") != std::string::npos || line.find("holder") != std::string::npos ||
          line.find("voro daemon ") != std::string::npos) {
        out += line + "\n";
      }
    }
    return out;
  }
  std::size_t running() {
    std::size_t n = 0;
    for (const proto::SessionInfo& s : daemon_->list()) {
      n += s.status == proto::Status::Starting || s.status == proto::Status::Working;
    }
    return n;
  }

  test_support::TempHome home_;
  test_support::TempDir user_home_{"voro-queue-user"};
  test_support::TempDir control_{"voro-queue-agent"};
  test_support::ScopedEnv home_env_{"HOME", user_home_.path().string()};
  test_support::ScopedEnv shell_env_{"SHELL", std::string("/bin/sh")};
  test_support::ScopedEnv path_env_{
      "PATH", (user_home_.path() / ".local" / "bin").string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
  std::optional<Daemon> daemon_;
};

TEST_F(QueueLive, AtMostTwoTasksOfAFolderRunAndTheThirdFollowsWhenOneEnds) {
  test_support::GitRepo repo;
  daemon_.emplace();
  for (const char* task : {"task-1", "task-2", "task-3"}) {
    voro_run::Ran ran = voro_run::run({"new", "-a", "muse", "--queue", "-C", repo.path().string(), task});
    ASSERT_EQ(0, ran.code) << ran.err;
    EXPECT_EQ(0u, ran.out.rfind("Added to the task queue (", 0)) << ran.out;
  }
  std::size_t most = 0;
  ASSERT_TRUE(wait_until([&] {
    most = std::max(most, running());
    return prompts().size() == 2 && running() == 2;
  }, 120s)) << control_.read("prompts");
  EXPECT_EQ((std::vector<std::string>{"task-1", "task-2"}), prompts());
  std::vector<proto::QueuedTask> list = daemon_->tasks();
  ASSERT_EQ(3u, list.size());
  EXPECT_FALSE(list[2].started_at) << "the third waits while two run";

  control_.write("finish-task-1", "");
  ASSERT_TRUE(wait_until([&] {
    most = std::max(most, running());
    return prompts().size() == 3;
  }, 120s));
  EXPECT_EQ("task-3", prompts().back());
  EXPECT_LE(most, 2u);
  for (const char* task : {"finish-task-2", "finish-task-3"}) control_.write(task, "");
  EXPECT_EQ((std::map<std::string, int>{{"task-1", 1}, {"task-2", 1}, {"task-3", 1}}), sessions_per_prompt());
}

// Twenty tasks in two folders, queued with `voro new --queue`; the daemon is
// stopped once with SIGTERM and killed ten times: right after the program
// said a task was queued (while that task's pass starts sessions), at once
// after a start-up (its first pass), and as sessions appear and run.
// Passes come every 500 ms instead of every 15 s, so that the waits end on
// the work, not on the clock.
TEST_F(QueueLive, StoppedAndKilledDaemonsStartEachTaskOnce) {
  test_support::ScopedEnv period("VORO_TEST_AGENDA_PERIOD_MS", std::string("500"));
  test_support::GitRepo north;
  test_support::GitRepo south;
  control_.write("brief", "");
  home_.write("settings.json", R"({"tasks_parallel": 4})");
  daemon_.emplace();
  auto restart = [&](int sig) {
    daemon_->end(sig);
    daemon_.reset();
    daemon_.emplace();
  };
  for (int i = 1; i <= 20; ++i) {
    const fs::path folder = i % 2 ? north.path() : south.path();
    voro_run::Ran ran = voro_run::run({"new", "-a", "muse", "--queue", "-C", folder.string(), "prompt-" + std::to_string(i)});
    ASSERT_EQ(0, ran.code) << ran.err;
    ASSERT_EQ(0u, ran.out.rfind("Added to the task queue (", 0)) << ran.out;
    if (i == 3 || i == 9) restart(SIGKILL);
    if (i == 14) restart(SIGTERM);
  }
  // Eight more kills: at once after a start-up, and as sessions appear.
  // The wait for a new prompt only paces the kills (a kill after it gives
  // up is as good); 20 s each keeps the whole test inside CTest's limit, so
  // a queue that stalls is told by the check below, with the log.
  for (int k = 0; k < 8; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    if (k % 3 != 0) {
      const std::size_t seen = prompts().size();
      (void)wait_until([&] { return seen >= 20 || prompts().size() > seen; }, 20s);
    }
    restart(SIGKILL);
  }
  ASSERT_TRUE(wait_until([&] {
    std::vector<proto::QueuedTask> list = daemon_->tasks();
    return list.size() == 20 && std::all_of(list.begin(), list.end(), [](const proto::QueuedTask& t) {
             return t.session.has_value() || t.error.has_value();
           });
  }, 120s)) << control_.read("prompts") << task_log();

  std::vector<std::string> seen = prompts();
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> expected;
  for (int i = 1; i <= 20; ++i) expected.push_back("prompt-" + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, seen) << "each prompt reached an agent exactly once\n" << task_log();

  nlohmann::json file = nlohmann::json::parse(home_.read("tasks.json"));
  std::set<std::string> ids, prompts_in_file;
  for (const nlohmann::json& t : file["items"]) {
    ids.insert(t["id"].get<std::string>());
    prompts_in_file.insert(t["request"]["prompt"].get<std::string>());
  }
  EXPECT_EQ(20u, file["items"].size());
  EXPECT_EQ(20u, ids.size());
  EXPECT_EQ(20u, prompts_in_file.size());
  for (const auto& [prompt, count] : sessions_per_prompt()) EXPECT_EQ(1, count) << prompt;
  std::set<proto::SessionId> sessions;
  for (const proto::QueuedTask& t : daemon_->tasks()) {
    if (t.session) {
      EXPECT_TRUE(sessions.insert(*t.session).second) << "two tasks share a session";
    }
  }
}

// A routine that was due fires once even when its daemon is killed right
// after its session appears.
TEST_F(QueueLive, ARoutineKilledAfterItsSessionAppearsDoesNotFireAgain) {
  test_support::GitRepo repo;
  control_.write("brief", "");
  auto due_routine = [&](const std::string& prompt) {
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Muse;
    request.cwd = repo.path();
    request.prompt = prompt;
    request.cols = 100;
    request.rows = 30;
    const std::uint64_t now = times::now_ms();
    return schedule::make(request, proto::When::At{now - 1'000}, proto::ScheduleTarget::Agent, false, now - 60'000);
  };
  ASSERT_TRUE(schedule::save_routines(paths::schedules_path(), {due_routine("routine-a")}));
  daemon_.emplace();
  ASSERT_TRUE(wait_until([&] { return sessions_per_prompt().count("routine-a") == 1; }, 60s));
  daemon_->end(SIGKILL);
  daemon_.reset();

  // A second routine, due as the next daemon starts: once it has fired, the
  // start-up check has looked at the first one too.
  auto saved = schedule::load_routines(paths::schedules_path());
  ASSERT_TRUE(saved && *saved);
  std::vector<proto::Schedule> routines = **saved;
  ASSERT_EQ(1u, routines.size());
  EXPECT_TRUE(routines[0].last_run) << "the run is on disk before the session starts";
  routines.push_back(due_routine("routine-b"));
  ASSERT_TRUE(schedule::save_routines(paths::schedules_path(), routines));
  daemon_.emplace();
  ASSERT_TRUE(wait_until([&] { return sessions_per_prompt().count("routine-b") == 1; }, 60s));
  // The agent writes its prompt down once it runs, a moment after its
  // session appears. The kill may come before the first agent ran at all
  // (its holder was still starting); what must never happen is a second run.
  EXPECT_TRUE(wait_until(
      [&] {
        const std::vector<std::string> noted = prompts();
        return std::count(noted.begin(), noted.end(), "routine-b") == 1;
      },
      60s));
  const std::vector<std::string> noted = prompts();
  EXPECT_LE(std::count(noted.begin(), noted.end(), "routine-a"), 1);
  EXPECT_EQ(1, std::count(noted.begin(), noted.end(), "routine-b"));
  EXPECT_LE(sessions_per_prompt()["routine-a"], 1);
  EXPECT_EQ(1, sessions_per_prompt()["routine-b"]);
}

}  // namespace
