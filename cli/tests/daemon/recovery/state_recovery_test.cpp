// Live agents kept within reach when the daemon dies and its state file is
// damaged, and a home whose files only the user can read: real daemons, real
// terminal holders and a fake agent.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "core/client.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/daemon_launcher.h"
#include "tests/support/fake_agent.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using proto::ClientMsg;
using proto::ServerMsg;

// Generous: the machine may be busy, and a wait ends as soon as it holds.
using test_support::kPatience;

bool wait_until(const std::function<bool()>& done) { return test_support::wait_until(done, kPatience); }

// One daemon of the test's home and a connection to it.
class Daemon : public test_support::LiveDaemon {
 public:
  Daemon() : LiveDaemon(VORO_BINARY) {}

  proto::SessionId create(const proto::CreateRequest& request) {
    auto created = LiveDaemon::create(request);
    if (!created) throw std::runtime_error(created.error().text());
    return *created;
  }

  bool screen_shows(const proto::SessionId& id, const std::string& text) {
    return LiveDaemon::screen_shows(id, text, kPatience);
  }
};

mode_t mode_of(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The ids listed in a state file; none when it does not parse.
std::vector<std::string> ids_in(const fs::path& file) {
  std::ifstream in(file);
  nlohmann::json state = nlohmann::json::parse(in, nullptr, false);
  std::vector<std::string> out;
  if (!state.is_object() || !state["sessions"].is_array()) return out;
  for (const auto& s : state["sessions"]) out.push_back(s["id"].get<std::string>());
  return out;
}

// Cuts a file short, as a disk that filled up or a crash mid-copy would.
void cut_short(const fs::path& file) {
  ASSERT_TRUE(fs::exists(file));
  fs::resize_file(file, fs::file_size(file) / 2);
}

bool has_set_aside(const fs::path& home, const std::string& name) {
  for (const auto& entry : fs::directory_iterator(home)) {
    if (entry.path().filename().string().rfind(name + ".bad-", 0) == 0) return true;
  }
  return false;
}

class StateRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::become_terminal_user();
    script_ = test_support::write_fake_agent(project_.path());
  }
  // Agents still running in this home's holders end with the test.
  void TearDown() override { holder::end_orphans(); }

  proto::CreateRequest request() const { return test_support::fake_agent_request(script_, project_.path()); }

  // Two live agents whose sessions are both in state.json, and a daemon
  // killed without a chance to save anything more.
  std::vector<proto::SessionId> two_agents_then_a_killed_daemon() {
    Daemon daemon;
    std::vector<proto::SessionId> ids = {daemon.create(request()), daemon.create(request())};
    for (const auto& id : ids) {
      if (!daemon.screen_shows(id, test_support::kFakeBanner)) throw std::runtime_error("no banner");
    }
    const fs::path state = home_.path() / "state.json";
    if (!wait_until([&] { return ids_in(state).size() == 2 && ids_in(state.string() + ".bak").size() == 2; })) {
      throw std::runtime_error("the sessions were never saved");
    }
    daemon.launcher().signal(SIGKILL);
    if (!daemon.launcher().wait_exit()) throw std::runtime_error("the daemon did not die");
    return ids;
  }

  // Both agents are back: listed with their programs, reached by typing and
  // by capture.
  void expect_within_reach(Daemon& daemon, const std::vector<proto::SessionId>& ids) {
    ASSERT_EQ(2u, daemon.list().size());
    for (const auto& id : ids) {
      SCOPED_TRACE(id.text());
      auto info = daemon.info(id);
      ASSERT_TRUE(info);
      EXPECT_TRUE(info->pid);
      EXPECT_NE(proto::Status::Lost, info->status);
      EXPECT_EQ(project_.path(), info->cwd);
      daemon.type(id, "still there " + id.short_id());
      EXPECT_TRUE(daemon.screen_shows(id, "echo: still there " + id.short_id())) << daemon.capture(id);
    }
  }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
  // The agents start through the login shell; a plain one keeps the user's
  // profile (slow under load, or waiting on a lock of its own) out of them.
  test_support::ScopedEnv shell_{"SHELL", "/bin/sh"};
  fs::path script_;
};

// Ends the agents of the current home when it goes, also when a test stops
// half-way.
struct EndAgents {
  ~EndAgents() { holder::end_orphans(); }
};

TEST_F(StateRecovery, ACutShortStateFileGivesWayToItsLastGoodCopy) {
  const std::vector<proto::SessionId> ids = two_agents_then_a_killed_daemon();
  cut_short(home_.path() / "state.json");

  Daemon daemon;
  expect_within_reach(daemon, ids);
  EXPECT_TRUE(has_set_aside(home_.path(), "state.json"));
  const std::string log = daemon.launcher().log();
  EXPECT_NE(std::string::npos, log.find("; sessions read from its last good copy " +
                                        (home_.path() / "state.json.bak").string()))
      << log;
  EXPECT_NE(std::string::npos, log.find("2 sessions restored from disk, 2 with the agent alive")) << log;
  EXPECT_EQ(std::string::npos, log.find("holder with no known session")) << log;
}

TEST_F(StateRecovery, WithBothFilesUnreadableTheLiveAgentsAreRebuiltFromTheirFolders) {
  const std::vector<proto::SessionId> ids = two_agents_then_a_killed_daemon();
  cut_short(home_.path() / "state.json");
  cut_short(home_.path() / "state.json.bak");
  // One session lost its record too: its holder kept a copy.
  fs::remove(home_.path() / "sessions" / ids[1].text() / "session.json");
  // A folder whose agent is gone brings nothing back, and a damaged one
  // does not stop the start.
  home_.write("sessions/" + proto::SessionId::random().text() + "/session.json", "{\"id\":");
  home_.write("sessions/not-a-session/status.jsonl", "garbage");

  Daemon daemon;
  expect_within_reach(daemon, ids);
  EXPECT_TRUE(has_set_aside(home_.path(), "state.json"));
  EXPECT_TRUE(has_set_aside(home_.path(), "state.json.bak"));
  for (const proto::SessionId& id : ids) {
    SCOPED_TRACE(id.text());
    auto recorded = daemon.info(id);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(request().agent.kind, recorded->agent.kind);
    EXPECT_EQ(request().agent.command, recorded->agent.command);
    EXPECT_EQ(100, recorded->cols);
    EXPECT_EQ(30, recorded->rows);
  }
  const std::string log = daemon.launcher().log();
  EXPECT_NE(std::string::npos, log.find("; 2 sessions rebuilt from their folders and holders")) << log;
  EXPECT_EQ(std::string::npos, log.find("holder with no known session")) << log;

  // The next save writes both files whole again.
  EXPECT_TRUE(wait_until([&] { return ids_in(home_.path() / "state.json").size() == 2; }));
  EXPECT_TRUE(wait_until([&] { return ids_in(home_.path() / "state.json.bak").size() == 2; }));
}

// As if the daemon had died before saving the session `id`.
void forget_in_state_files(const fs::path& home, const proto::SessionId& id) {
  for (const char* name : {"state.json", "state.json.bak"}) {
    nlohmann::ordered_json state;
    {
      std::ifstream in(home / name);
      state = nlohmann::ordered_json::parse(in);
    }
    auto& list = state["sessions"];
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& s) { return s["id"] == id.text(); }),
               list.end());
    std::ofstream(home / name, std::ios::trunc) << state.dump(2);
  }
}

TEST_F(StateRecovery, ALiveSessionTheFileDoesNotListIsTakenBackToo) {
  const std::vector<proto::SessionId> ids = two_agents_then_a_killed_daemon();
  forget_in_state_files(home_.path(), ids[1]);

  Daemon daemon;
  expect_within_reach(daemon, ids);
  const std::string log = daemon.launcher().log();
  EXPECT_NE(std::string::npos, log.find("1 sessions that were not saved rebuilt from their folders")) << log;
  EXPECT_FALSE(has_set_aside(home_.path(), "state.json"));
}

// The programs of the session `id`: the processes whose environment names it.
std::vector<pid_t> programs_of(const proto::SessionId& id) {
  const std::string wanted = std::string("VORO_SESSION_ID=") + id.text();
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = 0; at < env.size();) {
      std::size_t end = env.find('\0', at);
      if (end == std::string::npos) end = env.size();
      if (env.compare(at, end - at, wanted) == 0) out.push_back(static_cast<pid_t>(std::stol(name)));
      at = end + 1;
    }
  }
  return out;
}

TEST_F(StateRecovery, AnUnsavedSessionWhoseProgramEndedMeanwhileComesBackEnded) {
  const std::vector<proto::SessionId> ids = two_agents_then_a_killed_daemon();
  forget_in_state_files(home_.path(), ids[1]);
  // Its program ends while no daemon runs: the holder writes its exit and goes.
  const std::vector<pid_t> programs = programs_of(ids[1]);
  ASSERT_FALSE(programs.empty());
  for (pid_t pid : programs) ::kill(pid, SIGKILL);
  const fs::path folder = home_.path() / "sessions" / ids[1].text();
  ASSERT_TRUE(wait_until([&] { return fs::exists(folder / "exit.json") && !fs::exists(paths::pty_socket(ids[1].text())); }));

  Daemon daemon;
  ASSERT_EQ(2u, daemon.list().size());
  auto ended = daemon.info(ids[1]);
  ASSERT_TRUE(ended);
  EXPECT_EQ(proto::Status::Exited, ended->status);
  EXPECT_FALSE(ended->pid);
  EXPECT_EQ(request().agent.command, ended->agent.command);
  EXPECT_NE(std::string::npos, daemon.capture(ids[1]).find(test_support::kFakeBanner)) << daemon.capture(ids[1]);
  auto running = daemon.info(ids[0]);
  ASSERT_TRUE(running);
  EXPECT_TRUE(running->pid);
}

TEST_F(StateRecovery, TheHomeAndEverySessionFileAreForTheUserAlone) {
  const fs::path home = home_.path() / "fresh";
  test_support::ScopedEnv voro_home("VORO_HOME", home.string());
  EndAgents end_agents;
  proto::SessionId id;
  int pid = 0;
  {
    Daemon daemon;
    EXPECT_EQ(0700u, mode_of(home));
    id = daemon.create(request());
    ASSERT_TRUE(daemon.screen_shows(id, "tick 1"));
    pid = static_cast<int>(daemon.info(id)->pid.value_or(0));
    ASSERT_GT(pid, 1);
    ASSERT_TRUE(daemon.launcher().stop());  // saves the screen; the agent runs on
  }
  // Output no daemon reads, then the end: the holder writes exit.json and tail.bin.
  std::string ticks_before = project_.read("ticks");
  ASSERT_TRUE(wait_until([&] { return project_.read("ticks") != ticks_before; }));
  ::kill(-pid, SIGKILL);
  const fs::path folder = home / "sessions" / id.text();
  ASSERT_TRUE(wait_until([&] { return fs::exists(folder / "exit.json") && fs::exists(folder / "tail.bin"); }));

  auto every_file_is_private = [&] {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      EXPECT_EQ(0600u, mode_of(entry.path())) << entry.path();
    }
    return files;
  };
  for (const char* name : {"screen.bin", "activity.jsonl", "status.jsonl", "session.json"}) {
    EXPECT_TRUE(fs::exists(folder / name)) << name;
  }
  EXPECT_GE(every_file_is_private(), 6u);

  // A home opened to others is closed again at the next start, and so are
  // session files left open by an older build.
  ::chmod(home.c_str(), 0755);
  ::chmod((folder / "activity.jsonl").c_str(), 0644);
  home_.write("fresh/sessions/" + id.text() + "/old.bin", "x");
  ::chmod((folder / "old.bin").c_str(), 0664);
  {
    Daemon daemon;
    EXPECT_EQ(0700u, mode_of(home));
    EXPECT_NE(std::string::npos, daemon.launcher().log().find("2 session files that others could read made private"))
        << daemon.launcher().log();
    EXPECT_EQ(proto::Status::Exited, daemon.info(id)->status);
  }
  every_file_is_private();
}

TEST_F(StateRecovery, EveryFileAndFolderOfTheHomeIsForTheUserAlone) {
  const fs::path home = home_.path() / "fresh";
  test_support::ScopedEnv voro_home("VORO_HOME", home.string());
  EndAgents end_agents;
  {
    Daemon daemon;
    proto::SessionId id = daemon.create(request());
    ASSERT_TRUE(daemon.screen_shows(id, "tick 1"));
    ASSERT_TRUE(wait_until([&] { return ids_in(home / "state.json").size() == 1; }));
    ASSERT_TRUE(daemon.launcher().stop());
  }
  // A home from an older build, opened to others, is closed at the next start.
  ::chmod((home / "state.json").c_str(), 0644);
  ::chmod((home / "sessions").c_str(), 0755);
  { Daemon daemon; }
  std::size_t seen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (entry.is_socket() || entry.is_symlink()) continue;
    ++seen;
    EXPECT_EQ(entry.is_directory() ? 0700u : 0600u, mode_of(entry.path())) << entry.path();
  }
  EXPECT_GE(seen, 8u);
}

}  // namespace

namespace {

// The newest line of a session's status.jsonl: its time and status.
std::pair<std::uint64_t, std::string> last_status(const fs::path& home, const proto::SessionId& id) {
  std::ifstream in(home / "sessions" / id.text() / "status.jsonl");
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  nlohmann::json entry = nlohmann::json::parse(last, nullptr, false);
  if (!entry.is_array() || entry.size() != 2) return {0, ""};
  return {entry[0].get<std::uint64_t>(), entry[1].get<std::string>()};
}

// As if the daemon had died between a status change and its save.
void save_status_as(const fs::path& home, const proto::SessionId& id, const std::string& status, std::uint64_t since) {
  for (const char* name : {"state.json", "state.json.bak"}) {
    nlohmann::ordered_json state;
    {
      std::ifstream in(home / name);
      state = nlohmann::ordered_json::parse(in);
    }
    for (auto& s : state["sessions"]) {
      if (s["id"] != id.text()) continue;
      s["status"] = status;
      s["status_since"] = since;
      s["turns"] = 0;
    }
    std::ofstream(home / name, std::ios::trunc) << state.dump(2);
  }
}

// A turn end the daemon took, as its activity file keeps it.
void append_turn_done(const fs::path& home, const proto::SessionId& id, std::uint64_t at) {
  std::ofstream(home / "sessions" / id.text() / "activity.jsonl", std::ios::app)
      << nlohmann::json{{"at", at}, {"kind", {{"TurnDone", {{"message", "done"}}}}}}.dump() << "\n";
}

}  // namespace

TEST_F(StateRecovery, AStatusChangeTheStateFileMissedIsTakenFromTheStatusRecord) {
  const std::vector<proto::SessionId> ids = two_agents_then_a_killed_daemon();
  const auto [stale_at, now_status] = last_status(home_.path(), ids[0]);
  ASSERT_NE("", now_status);
  ASSERT_NE("Working", now_status);
  // The first one's turn had ended before the kill, which the file missed;
  // the second one's newer saved status is the one to keep.
  save_status_as(home_.path(), ids[0], "Working", stale_at - 1);
  const std::uint64_t newer = last_status(home_.path(), ids[1]).first + 1;
  save_status_as(home_.path(), ids[1], "Working", newer);
  // The first one's ended turn counts; the second one's turn had ended before its working spell.
  append_turn_done(home_.path(), ids[0], stale_at);
  append_turn_done(home_.path(), ids[1], newer - 1);

  Daemon daemon;
  expect_within_reach(daemon, {ids[0], ids[1]});
  auto caught_up = daemon.info(ids[0]);
  ASSERT_TRUE(caught_up);
  EXPECT_EQ(now_status, std::string(proto::enum_name(caught_up->status)));
  EXPECT_EQ(1u, caught_up->turns);
  auto kept = daemon.info(ids[1]);
  ASSERT_TRUE(kept);
  EXPECT_EQ(proto::Status::Working, kept->status);
  EXPECT_EQ(0u, kept->turns);
}
