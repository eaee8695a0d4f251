// The link keeper's SSH cycle against a stand-in ssh on PATH: the remote
// socket learned and saved, "Voro not installed" after a check with nothing
// listening there, a dropped tunnel reported with ssh's last error line and
// retried after 2, then 4 seconds on the test's clock, a tunnel an earlier
// daemon left stopped through its pid file, and a removed machine's ssh and
// socket gone with the keeper.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/machines/keeper.h"
#include "cli/daemon/machines/machines.h"
#include "cli/daemon/machines/ssh.h"
#include "cli/machines.h"
#include "cli/tests/daemon/machines/processes.h"
#include "core/machines/list.h"
#include "core/paths.h"
#include "core/runner.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using machines::Link;

// The loop over `last` leaves the final argument, the remote command, in that variable. With -N
// the script cuts the -L argument at its first colon, creates a plain file at that local path,
// prints a warning and then an error, and uses exec so that sleep keeps the pid the keeper started
// and a kill reaches it. The uname answer gives the home folder and the architecture; `test -S`
// fails, which means that nothing listens at the remote socket.
constexpr const char* kFakeSsh = R"(#!/bin/sh
printf '%s\n' "$*" >> "$FAKE_SSH_LOG"
for last; do :; done
case " $* " in
  *" -N "*)
    for a; do case "$a" in *.sock:*) local_end="${a%%:*}";; esac; done
    : > "$local_end"
    echo "Warning: Permanently added '10.77.0.2' (ED25519) to the list of known hosts." >&2
    echo "channel 0: open failed: connect failed: No such file or directory" >&2
    exec sleep 1000
    ;;
esac
case "$last" in
  *uname*) printf '/home/vtest/\nx86_64\n'; exit 0 ;;
  "test -S "*) exit 1 ;;
esac
exit 0
)";

using machines_test::alive;
using machines_test::pid_in;

// A process whose command line reads `line`, as a tunnel ssh's does.
pid_t disguised(const std::string& line) {
  // Assigning $0 in perl rewrites the command line that /proc shows. The text travels as an
  // argument instead of inside the script, so it needs no quoting.
  runner::Command c{"perl", {"-e", "$0 = $ARGV[0]; sleep 1000", line}};
  Result<runner::Child> child = runner::spawn(c, {});
  EXPECT_TRUE(child) << (child ? "" : child.error().text());
  const pid_t pid = child->pid();
  std::string expected = line;
  // Until perl has run the assignment, /proc still shows the perl command, and a check made then
  // would judge the wrong text. Three characters are enough to tell "ssh", "sle" or "/us" from
  // "per".
  test_support::wait_until([&] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return got.starts_with(expected.substr(0, 3));
  });
  // Static, so the handles outlive the test that made them and callers can work with the bare pid.
  static std::vector<runner::Child> kept;
  kept.push_back(std::move(*child));  // reaped when it ends
  return pid;
}

class Keeper : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const machines::MachineView& v : machines::current()) machines::unregister(v.machine.id);
    fs::create_directories(bin_.path());
    const fs::path ssh = bin_.path() / "ssh";
    std::ofstream(ssh) << kFakeSsh;
    fs::permissions(ssh, fs::perms::owner_all);
    fs::create_directories(home_.path() / "machines");
  }
  void TearDown() override {
    // Has to come before the join: a keeper held in retry_wait leaves that loop only when it is
    // released or woken, so joining first could hang after a test that failed midway.
    machines::unregister("vm-b");
    if (keeper_.joinable()) keeper_.join();
  }

  void start_keeper(machines::Machine m) {
    machines::WakeCounter counter = machines::register_machine(m);
    // The test's clock: each retry waits until the test lets it go (or the
    // machine is woken), so the test reads the state the failure left.
    clock_.retry_wait = [this](double seconds, const machines::Watch& watch) {
      std::size_t index;
      {
        // Locked just for the bookkeeping. Held through the loop below, it would block waits() in
        // the test.
        std::lock_guard<std::mutex> lock(mu_);
        index = waits_.size();
        waits_.push_back(seconds);
      }
      // Wait number n, counted from 0, ends once released_ is greater than n. With released_ at 2
      // the first two waits pass at once and the third holds.
      while (released_.load() <= index) {
        // True tells the keeper that it was woken, false that the time ran out.
        if (watch.woken()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return false;
    };
    keeper_ = std::thread([this, counter] {
      machines::link_keeper(state_, "vm-b", counter, clock_);
      // Lets a test poll for the keeper's end with a time limit, which join can't offer.
      ended_ = true;
    });
  }
  std::vector<double> waits() {
    std::lock_guard<std::mutex> lock(mu_);
    return waits_;
  }
  // The state in the words the CLI prints, or "gone" once the machine is no longer registered.
  std::string line() {
    std::optional<Link> link = machines::link_of("vm-b");
    return link ? cli::link_text(*link, "vm-b", machines::now_ms()) : "gone";
  }

  test_support::TempHome home_;
  test_support::TempDir bin_{"voro-fake-ssh"};
  test_support::ScopedEnv path_{"PATH", bin_.path().string() + ":" + std::getenv("PATH")};
  test_support::ScopedEnv log_{"FAKE_SSH_LOG", (bin_.path() / "calls").string()};
  machines::StateHandle state_ = std::make_shared<vorod::DaemonState>();
  machines::KeeperClock clock_;
  std::mutex mu_;
  std::vector<double> waits_;
  std::thread keeper_;
  std::atomic<bool> ended_{false};
  std::atomic<std::size_t> released_{0};
};

// Has no remote socket and no architecture, so the keeper must ask for both.
machines::Machine vm_b() {
  machines::Machine m;
  m.id = "vm-b";
  m.name = "vm-b";
  m.ssh = "vtest@10.77.0.2";
  return m;
}

TEST_F(Keeper, TunnelDropsAreReportedAndRetriedWithBackoffThenRemovalEndsIt) {
  const fs::path local = paths::remote_machine("vm-b");
  const fs::path pid_file = machines::tunnel_pid_file("vm-b");
  // A tunnel an earlier daemon left, and a process that only looks alike.
  const pid_t stale = disguised("ssh -N -L " + local.string() + ":/old.sock vtest@10.77.0.2");
  const pid_t other = disguised("ssh -N -L /elsewhere.sock:/old.sock vtest@10.77.0.2");
  // The blank and the newline around the number check that the pid is still read.
  std::ofstream(pid_file) << " " << stale << "\n";

  start_keeper(vm_b());
  ASSERT_TRUE(test_support::wait_until([&] { return !alive(stale); }, test_support::kPatience));
  // Same program and destination but another local socket, so the match has to rest on the socket
  // path.
  EXPECT_TRUE(alive(other));
  ::kill(other, SIGKILL);

  ASSERT_TRUE(test_support::wait_until([&] { return line() == "Voro not installed: `voro machines install vm-b`"; },
                                       test_support::kPatience))
      << line();
  std::vector<machines::Machine> saved = machines::load_machines();
  ASSERT_EQ(saved.size(), 1u);
  // The home was printed as /home/vtest/ with a trailing slash, which must not turn into a double
  // one in the saved path.
  EXPECT_EQ(saved[0].remote_socket, "/home/vtest/.voro/vorod.sock");
  EXPECT_EQ(saved[0].arch, "x86_64");

  // Each round kills the tunnel, reads the state while the keeper is held in its retry wait, then
  // lets it go. The second wait is 4 although a new tunnel had started in between, so starting ssh
  // alone does not reset the backoff.
  for (double expected : {2.0, 4.0}) {
    std::optional<pid_t> ssh = pid_in(pid_file);
    ASSERT_TRUE(ssh);
    ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(local); }, test_support::kPatience));
    // Counted before the kill, so that the wait the kill leads to shows as growth.
    const std::size_t before = waits().size();
    ::kill(*ssh, SIGKILL);
    ASSERT_TRUE(test_support::wait_until([&] { return waits().size() > before; }, test_support::kPatience));
    EXPECT_EQ(waits().back(), expected);
    // The 14 characters are exactly "offline for 0s"; what follows is the reason.
    EXPECT_EQ(line().substr(0, 14), "offline for 0s") << line();
    EXPECT_NE(line().find(": channel 0: open failed: connect failed: No such file or directory"), std::string::npos)
        << line();
    // Frees just the waits recorded so far: after the first drop this is 1, so wait 0 returns and
    // wait 1 will hold again.
    released_ = waits().size();
    // The next cycle starts its own tunnel.
    ASSERT_TRUE(test_support::wait_until([&] {
      // The file can still name the killed process or be absent for a moment, hence a pid that is
      // both different and alive.
      std::optional<pid_t> next = pid_in(pid_file);
      return next && *next != *ssh && alive(*next);
    }, test_support::kPatience));
  }

  const pid_t last = *pid_in(pid_file);
  ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(local); }, test_support::kPatience));
  machines::remove(*state_, "vm-b");
  // Once link_keeper has returned, its ssh and socket must already be gone, so the checks below
  // don't poll.
  ASSERT_TRUE(test_support::wait_until([&] { return ended_.load(); }, test_support::kPatience));
  EXPECT_FALSE(alive(last));
  EXPECT_FALSE(fs::exists(local));
  EXPECT_TRUE(machines::load_machines().empty());
}

TEST_F(Keeper, AHomeThatIsNoPathEndsTheCycleAndRetriesLonger) {
  // Rewriting the file keeps the execute permission from SetUp. The script now gives the same
  // answer to every command, with a home that lacks the leading slash.
  std::ofstream(bin_.path() / "ssh") << "#!/bin/sh\nprintf 'relative/home\\nx86_64\\n'\n";
  // Waits 0 and 1 pass freely and the third holds the keeper, so the failure text is read from a
  // settled state after 2, 4 and 8.
  released_ = 2;
  start_keeper(vm_b());
  ASSERT_TRUE(test_support::wait_until([&] { return waits().size() >= 3; }, test_support::kPatience));
  const std::vector<double> got = waits();
  EXPECT_EQ(std::vector<double>(got.begin(), got.begin() + 3), (std::vector<double>{2, 4, 8}));
  EXPECT_NE(line().find("the machine did not say where the user folder is"), std::string::npos) << line();
}

// A file that holds no number stays; one that does is removed, even when its process is spared.
// The process is ended only if its program is ssh and its command line forwards the marker socket,
// since a pid from an old file may by now belong to something else.
TEST(StopStaleSsh, PidFiles) {
  test_support::TempDir dir;
  const fs::path file = dir.path() / "m.pid";
  const std::string marker = (dir.path() / "m.sock").string();

  std::ofstream(file) << "letters";
  machines::stop_stale_ssh(file, marker);
  EXPECT_TRUE(fs::exists(file));  // not a pid: left in place

  const pid_t unrelated = disguised("ssh -N -L /other.sock:/r vps");
  std::ofstream(file) << unrelated;
  machines::stop_stale_ssh(file, marker);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(alive(unrelated));
  ::kill(unrelated, SIGKILL);

  // Names the marker but runs another program, the reverse of the case before.
  const pid_t not_ssh = disguised("sleep " + marker);
  std::ofstream(file) << not_ssh;
  machines::stop_stale_ssh(file, marker);
  EXPECT_TRUE(alive(not_ssh));
  ::kill(not_ssh, SIGKILL);

  // "sshfs" begins with ssh and "xssh" ends with it, so matching a prefix or a suffix of the
  // program name would kill one of them.
  for (const std::string look_alike : {"sshfs " + marker + " /mnt", "/usr/bin/xssh -L " + marker + ":/r vps"}) {
    const pid_t other = disguised(look_alike);
    std::ofstream(file) << other;
    machines::stop_stale_ssh(file, marker);
    EXPECT_TRUE(alive(other)) << look_alike;
    ::kill(other, SIGKILL);
  }

  // By name or by the path a wrapper on PATH ran it from.
  for (const std::string program : {"ssh", "/usr/bin/ssh"}) {
    const pid_t tunnel = disguised(program + " -N -L " + marker + ":/r vps");
    std::ofstream(file) << "  " << tunnel << "\n";
    machines::stop_stale_ssh(file, marker);
    EXPECT_FALSE(fs::exists(file));
    // The file is gone when the call returns, but the process may take a moment to end, so that is
    // polled.
    EXPECT_TRUE(test_support::wait_until([&] { return !alive(tunnel); })) << program;
  }

  machines::stop_stale_ssh(dir.path() / "missing.pid", marker);  // nothing to do
}

}  // namespace
