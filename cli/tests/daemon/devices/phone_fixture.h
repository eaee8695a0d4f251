// cli/tests/daemon/devices/phone_fixture.h: a real daemon on a fakedev Mac
// (with the Android stand-in and the real adb when asked), a shell session
// to own the phones, and a main desktop app following the devices through
// `voro-dev device watch`, whose lines the tests read.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "tests/support/daemon_launcher.h"
#include "tests/support/fakedev_root.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace phone_test {

namespace fs = std::filesystem;

// Gives an empty string when the file does not exist, so tests can poll it before the child
// process has created it.
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Moves on by one character after each hit, so overlapping ones count too: `aa` occurs twice in
// `aaa`.
inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// `voro-dev live follow device` at 402 × 874, its lines into a file; ended
// with the test.
class Follower {
 public:
  // Starts the child and returns at once, without waiting for a first line; a test has to poll
  // `text()` or `frames()`. Without `ack` the follower is told not to acknowledge frames.
  Follower(const fs::path& file, const std::string& agent, bool ack) : file_(file) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      if (ack) {
        ::execl(VORO_DEV, VORO_DEV, "live", "follow", "device", agent.c_str(), "402", "874", static_cast<char*>(nullptr));
      } else {
        ::execl(VORO_DEV, VORO_DEV, "live", "follow", "device", agent.c_str(), "402", "874", "--no-ack",
                static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
  }
  ~Follower() { stop(); }
  // A copy would hold the same pid, and both would kill and reap it.
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;
  void stop() {
    // Makes a second call harmless, as when a test stops the follower and the destructor follows.
    // It also keeps -1 away from `kill`, where it would mean every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string text() const { return slurp(file_); }
  std::size_t frames() const { return count_of(text(), "LiveFrame "); }

 private:
  fs::path file_;
  pid_t pid_ = -1;
};

class PhoneDaemon : public ::testing::Test {
 protected:
  explicit PhoneDaemon(bool android) : mac_(VORO_FAKEDEV, android ? fs::path(VORO_FAKE_ANDROID) : fs::path()) {}
  // Ends the watcher before its daemon. Both are gone before the members are destroyed, so the
  // temporary homes outlive the processes using them.
  ~PhoneDaemon() override {
    stop_watch();
    if (daemon_) (void)daemon_->stop();
  }

  void start_daemon() {
    // The daemon gets the fake Mac's home, while the test process itself keeps `HOME` at
    // `user_home_`.
    std::vector<std::pair<std::string, std::string>> env = {{"HOME", mac_.home().string()}};
    // The login shell's environment, which names the adb server, is taken.
    if (mac_.adb_port()) env.emplace_back("VORO_IT_PATH_ONLY", "0");
    Result<test_support::DaemonLauncher> d =
        test_support::DaemonLauncher::start(VORO_BINARY, std::chrono::seconds(20), env);
    ASSERT_TRUE(d) << d.error().text();
    daemon_.emplace(std::move(*d));
  }

  // A shell session; its full id.
  std::string new_session(const std::string& name) {
    voro_run::Ran ran = voro_run::run({"new", "-a", "shell", "-n", name, "-C", project_.path().string()});
    EXPECT_EQ(0, ran.code) << ran.out << ran.err;
    voro_run::Ran listed = voro_run::run({"ls", "--json"});
    // The line break and the four spaces tie the match to an id at that depth of the printed JSON.
    // The last match is taken, which relies on `ls` naming the newest session last; 36 is the
    // length of a UUID with its dashes.
    const std::string key = "\n    \"id\": \"";
    const std::size_t at = listed.out.rfind(key);
    if (at == std::string::npos) {
      // `ASSERT_` macros return nothing and cannot stand in a function with a result, so the
      // failure is added by hand and an empty id returned.
      ADD_FAILURE() << listed.out << listed.err;
      return "";
    }
    return listed.out.substr(at + key.size(), 36);
  }

  voro_run::Ran press(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"device"};
    all.insert(all.end(), args.begin(), args.end());
    return voro_run::dev(all);
  }

  // Follows the devices as the main desktop app, its lines into a file.
  void watch() {
    watch_file_ = home_.path() / "watch.txt";
    watcher_ = ::fork();
    if (watcher_ == 0) {
      const int fd = ::open(watch_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::execl(VORO_DEV, VORO_DEV, "device", "watch", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Waits until the watcher reports that it is following; a test that acted sooner could miss
    // the first announcements.
    ASSERT_TRUE(test_support::wait_until([&] { return slurp(watch_file_).find("Watching") != std::string::npos; }));
  }
  std::string watched() const { return slurp(watch_file_); }
  void stop_watch() {
    // The same guard as in `Follower::stop`: it allows repeated calls and covers tests that never
    // called `watch()`.
    if (watcher_ <= 0) return;
    ::kill(watcher_, SIGKILL);
    ::waitpid(watcher_, nullptr, 0);
    watcher_ = -1;
  }

  std::string log() const { return daemon_ ? daemon_->log() : std::string(); }
  std::string devices_json() const { return slurp(paths::voro_home() / "devices.json"); }

  // The order of these members counts. They are built from the top and destroyed from the bottom,
  // so `user_home_` exists before `home_env_` reads its path and is removed only after `HOME` is
  // restored.
  test_support::TempHome home_;
  test_support::TempDir user_home_{"voro-phone-home"};
  test_support::ScopedEnv home_env_{"HOME", user_home_.path().string()};
  test_support::FakeMac mac_;
  test_support::TempDir project_{"voro-phone-project"};
  test_support::ScopedEnv shell_{"SHELL", std::string("/bin/sh")};
  test_support::ScopedEnv no_axe_{"VORO_AXE", std::nullopt};
  std::optional<test_support::DaemonLauncher> daemon_;
  fs::path watch_file_;
  pid_t watcher_ = -1;
};

}  // namespace phone_test
