// An agent's iPhone followed live through a real daemon on a fakedev Mac:
// pictures from the AXe video at the zoom the display needs, paced by the
// follower, a helper that ends with the last follower, and screen captures
// once the video has failed three times.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "cli/tests/daemon/devices/phone_fixture.h"

namespace {

using phone_test::count_of;
using phone_test::Follower;
using phone_test::slurp;
namespace fs = std::filesystem;

// A process's command line; empty once it is gone (its /proc entry then
// fails to read, which the stream library would throw for).
std::string cmdline_of(const char* pid) {
  const int fd = ::open((std::string("/proc/") + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

class PhoneStreamLive : public phone_test::PhoneDaemon {
 protected:
  PhoneStreamLive() : PhoneDaemon(false) {}

  std::string turn_on() {
    start_daemon();
    const std::string agent = new_session("Phone");
    voro_run::Ran on = press({agent, "turn-on", "ios"});
    EXPECT_EQ(0, on.code) << on.out << on.err;
    return agent;
  }

  std::vector<std::vector<std::string>> axe_streams() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& argv : mac_.argv_log()) {
      if (argv.size() >= 2 && argv[0] == "axe" && argv[1] == "stream-video") out.push_back(argv);
    }
    return out;
  }

  // The fake AXe video processes of this test's Mac that still run.
  std::size_t axe_running() const {
    std::size_t n = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    const std::string axe = mac_.axe().string();
    while (dirent* d = ::readdir(proc)) {
      if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
      const std::string cmd = cmdline_of(d->d_name);
      if (cmd.rfind(axe + std::string(1, '\0') + "stream-video", 0) == 0) ++n;
    }
    ::closedir(proc);
    return n;
  }
};

TEST_F(PhoneStreamLive, PicturesComeFromTheVideoAtTheDisplaysZoom_AndTheHelperEndsWithTheFollower) {
  const std::string agent = turn_on();
  Follower f(home_.path() / "follow.txt", agent, true);
  ASSERT_TRUE(test_support::wait_until([&] { return f.frames() >= 5; })) << f.text() << log();
  EXPECT_EQ(0u, f.text().find("DeviceState ")) << f.text();
  EXPECT_NE(std::string::npos, f.text().find("LiveFrame 1 402x874 ")) << f.text();
  const auto streams = axe_streams();
  ASSERT_FALSE(streams.empty());
  const std::vector<std::string> tail(streams[0].end() - 2, streams[0].end());
  EXPECT_EQ((std::vector<std::string>{"--scale", "0.35"}), tail);
  EXPECT_EQ(1u, axe_running());
  // The follower goes: the stream goes with it.
  f.stop();
  EXPECT_TRUE(test_support::wait_until([&] { return axe_running() == 0; })) << log();
  EXPECT_EQ(streams.size(), axe_streams().size());
}

TEST_F(PhoneStreamLive, AFollowerThatStopsAcknowledgingLetsTheStreamStop) {
  const std::string agent = turn_on();
  Follower f(home_.path() / "follow.txt", agent, false);
  ASSERT_TRUE(test_support::wait_until([&] { return f.frames() >= 1; })) << f.text() << log();
  // Each unacknowledged picture counts as missed after its time and frees
  // the slot; four misses make it stale, and the video ends.
  EXPECT_TRUE(test_support::wait_until([&] { return !axe_streams().empty() && axe_running() == 0; })) << log();
  EXPECT_LE(f.frames(), 4u) << f.text();
  const std::size_t streams = axe_streams().size();
  EXPECT_EQ(1u, streams);
}

TEST_F(PhoneStreamLive, AfterThreeFailedVideosScreenCapturesFollowTheAcknowledgements) {
  mac_.set("stream_fails", "true");
  const std::string agent = turn_on();
  const auto began = std::chrono::steady_clock::now();
  Follower f(home_.path() / "follow.txt", agent, true);
  ASSERT_TRUE(test_support::wait_until(
      [&] { return log().find("bench: the AXe stream failed three times; using screen captures") != std::string::npos; },
      std::chrono::seconds(30)))
      << log();
  EXPECT_EQ(3u, axe_streams().size());
  ASSERT_TRUE(test_support::wait_until([&] { return f.frames() >= 3; })) << f.text() << log();
  f.stop();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() - 3.0;  // the three pauses
  std::size_t shots = 0;
  for (const auto& argv : mac_.argv_log()) {
    if (argv.size() >= 5 && argv[0] == "xcrun" && argv[2] == "io" && argv[4] == "screenshot") ++shots;
  }
  EXPECT_GE(shots, 3u);
  // At most one capture every 500 ms (the first at once).
  EXPECT_LE(static_cast<double>(shots), seconds * 2.0 + 1.0) << shots << " in " << seconds << " s";
  EXPECT_NE(std::string::npos, log().find("bench: AXe: axe: the video stream could not start")) << log();
}

}  // namespace
