// A home on a disk of 2 MB that a chatty session fills: the daemon answers
// all along, starts again while the disk is still full, and every session
// (one started on the full disk among them) comes back with its name once
// there is room again. The disk is a tmpfs mounted in a mount namespace of
// the test process's own, so nothing of it outlives the test's processes.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "core/runner.h"
#include "tests/support/fake_agent.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: the machine may be busy, and a wait ends as soon as it holds.
constexpr auto kPatience = 60s;

bool wait_until(const std::function<bool()>& done) { return test_support::wait_until(done, kPatience); }

class Daemon : public test_support::LiveDaemon {
 public:
  Daemon() : LiveDaemon(VORO_BINARY, kPatience, 20s) {}

  proto::SessionId create(const proto::CreateRequest& request) {
    auto created = LiveDaemon::create(request);
    if (!created) throw std::runtime_error(created.error().text());
    return *created;
  }

  void kill() {
    launcher().signal(SIGKILL);
    if (!launcher().wait_exit(kPatience)) throw std::runtime_error("the killed daemon did not go");
  }
};

// Session name by id, as `voro ls --json` gives them; none when the command
// did not answer.
std::optional<std::map<std::string, std::string>> listed_names() {
  auto ran = runner::run({VORO_BINARY, {"ls", "--json"}, std::nullopt, std::nullopt, kPatience});
  if (!ran || ran->code != std::optional<int>(0)) return std::nullopt;
  nlohmann::json list = nlohmann::json::parse(ran->out, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& s : list) out[s["id"].get<std::string>()] = s["name"].is_string() ? s["name"].get<std::string>() : "";
  return out;
}

// The names by id in a state file; none when it does not read.
std::optional<std::map<std::string, std::string>> saved_names(const fs::path& file) {
  std::ifstream in(file);
  nlohmann::json state = nlohmann::json::parse(in, nullptr, false);
  if (!state.is_object() || !state["sessions"].is_array()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& s : state["sessions"]) {
    out[s["id"].get<std::string>()] = s["name"].is_string() ? s["name"].get<std::string>() : "";
  }
  return out;
}

// Prints nothing until it reads a line, then about 40 KB every 20 ms until
// the file `quiet` shows up in its folder, then waits quietly.
constexpr const char* kChatter = R"(#!/bin/sh
read go
while [ ! -e quiet ]; do
  seq -f 'chatter line %g, said again and again to fill the disk' 1 700
  sleep 0.02
done
echo "quiet now"
exec cat
)";

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a disk of 2 MB needs root";
    // Before any thread: a process with threads cannot leave its mount namespace.
    if (::unshare(CLONE_NEWNS) != 0) {
      const int err = errno;
      GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(err)
                   << (err == EINVAL ? " (the test process already runs threads: run this test alone)" : "");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      GTEST_SKIP() << "mounts cannot be made private: " << std::strerror(errno);
    }
    if (::mount("voro-full-disk", disk_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0700") != 0) {
      GTEST_SKIP() << "no tmpfs can be mounted: " << std::strerror(errno);
    }
    mounted_ = true;
    test_support::become_terminal_user();
    chatter_ = project_.write("chatter.sh", kChatter);
  }

  void TearDown() override {
    if (!mounted_) return;
    // The agents first: their holders live on the small disk.
    holder::end_orphans();
    ::umount2(disk_.path().c_str(), MNT_DETACH);
  }

  fs::path home() const { return disk_.path() / "home"; }

  std::uint64_t free_bytes() const {
    struct statvfs st {};
    if (::statvfs(disk_.path().c_str(), &st) != 0) return ~0ull;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  }

  // Whether the disk is full, or fills again within the patience: the
  // chatter goes on, and what an ending daemon lets go gives it a few bytes.
  bool full() const {
    return test_support::wait_until([&] { return free_bytes() == 0; }, kPatience);
  }

  // There is room again: the disk grows to 64 MB.
  bool free_space() {
    return ::mount(nullptr, disk_.path().c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, "size=64m") == 0;
  }

  proto::CreateRequest chatty() const {
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Custom;
    request.agent.command = "exec sh '" + chatter_.string() + "'";
    request.name = "chatty";
    request.cwd = project_.path();
    request.cols = 100;
    request.rows = 30;
    return request;
  }

  // Files a failed write left behind: temporary files, and crash reports,
  // which would be empty ones.
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(home(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.find(".tmp-") != std::string::npos || name.ends_with(".tmp") || name.ends_with(".new") ||
          it->path().parent_path().filename() == "crashes") {
        out.push_back(it->path());
      }
    }
    return out;
  }

  // The lines of the home's line files that do not read as JSON: a line
  // that a full disk cut short must not run into the next one.
  std::vector<std::string> broken_lines() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(home(), ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".jsonl") continue;
      std::ifstream in(it->path());
      std::string line;
      while (std::getline(in, line)) {
        if (nlohmann::json::parse(line, nullptr, false).is_discarded()) {
          out.push_back(it->path().filename().string() + ": " + line);
        }
      }
    }
    return out;
  }

  // Every session is listed, by `voro ls` and over the connection, with its name.
  void expect_listed(Daemon& daemon, const std::map<std::string, std::string>& names) {
    std::optional<std::map<std::string, std::string>> listed = listed_names();
    ASSERT_TRUE(listed) << "voro ls did not answer\n" << daemon.launcher().log();
    EXPECT_EQ(names, *listed);
    std::map<std::string, std::string> connected;
    for (const proto::SessionInfo& s : daemon.list()) connected[s.id.text()] = s.name.value_or("");
    EXPECT_EQ(names, connected);
  }

  test_support::TempDir disk_{"voro-disk"};
  bool mounted_ = false;
  test_support::ScopedEnv voro_home_{"VORO_HOME", (disk_.path() / "home").string()};
  test_support::TempDir project_{"voro-project"};
  test_support::ScopedEnv shell_{"SHELL", "/bin/sh"};
  fs::path chatter_;
};

TEST_F(FullDisk, TheDaemonAnswersStartsAgainAndKeepsEveryNameUntilThereIsRoomAgain) {
  std::map<std::string, std::string> names;
  std::optional<Daemon> daemon(std::in_place);
  const proto::SessionId chatty_id = daemon->create(chatty());
  names[chatty_id.text()] = "chatty";
  // Saved while there is room, then set talking.
  ASSERT_TRUE(wait_until([&] { return saved_names(home() / "state.json") == names; }));
  daemon->type(chatty_id, "go");
  ASSERT_TRUE(wait_until([&] {
    EXPECT_EQ(1u, daemon->list().size()) << "the daemon did not answer while the disk filled";
    return free_bytes() == 0;
  })) << free_bytes() << " bytes still free";

  // Full, and the chatter goes on: the daemon answers.
  expect_listed(*daemon, names);
  const proto::SessionId late = daemon->create(test_support::shell_request("born on a full disk", project_.path()));
  names[late.text()] = "born on a full disk";
  daemon->type(late, "echo alive-$((6 * 7))");
  EXPECT_TRUE(daemon->screen_shows(late, "alive-42", kPatience)) << daemon->capture(late);
  expect_listed(*daemon, names);
  // The saves failed; the last good state file is whole.
  EXPECT_TRUE(full());
  std::optional<std::map<std::string, std::string>> kept = saved_names(home() / "state.json");
  ASSERT_TRUE(kept);
  EXPECT_EQ(1u, kept->count(chatty_id.text()));

  // Killed, and started again on the full disk.
  daemon->kill();
  daemon.reset();
  daemon.emplace();
  EXPECT_TRUE(full());
  expect_listed(*daemon, names);
  // No pid of a daemon that is gone.
  std::ifstream info_file(home() / "daemon.json");
  nlohmann::json info = nlohmann::json::parse(info_file, nullptr, false);
  if (!info.is_discarded()) {
    EXPECT_EQ(daemon->launcher().pid(), info.value("pid", -1));
  }
  daemon->type(late, "echo again-$((6 * 7))");
  EXPECT_TRUE(daemon->screen_shows(late, "again-42", kPatience)) << daemon->capture(late);

  // Stopped (its saves fail), and started once more on the full disk.
  Result<int> stopped = daemon->launcher().stop();
  ASSERT_TRUE(stopped) << stopped.error().text();
  EXPECT_EQ(0, *stopped);
  daemon.reset();
  daemon.emplace();
  EXPECT_TRUE(full());
  expect_listed(*daemon, names);

  // Room again; the chatter stops first so that it stays.
  project_.write("quiet", "");
  ASSERT_TRUE(daemon->screen_shows(chatty_id, "quiet now", kPatience));
  ASSERT_TRUE(free_space());
  ASSERT_GT(free_bytes(), 32u << 20);
  ASSERT_TRUE(daemon->launcher().stop());
  daemon.reset();
  daemon.emplace();
  expect_listed(*daemon, names);
  for (const proto::SessionId& id : {chatty_id, late}) {
    auto session = daemon->info(id);
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->pid) << id.text();
  }
  ASSERT_TRUE(wait_until([&] { return saved_names(home() / "state.json") == names; }))
      << daemon->launcher().log();
  EXPECT_EQ(std::vector<fs::path>{}, leftovers());
  EXPECT_EQ(std::vector<std::string>{}, broken_lines());
}

}  // namespace
