// An agent's Android emulator through a real daemon, the stand-in emulator
// and the real adb. These tests share the fixed console ports 5554 and up,
// so ctest runs them one at a time (their own program, under one resource
// lock); each has its own adb server port and home, and ends its server.
#include <sys/socket.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "cli/tests/daemon/devices/phone_fixture.h"

namespace {

using phone_test::count_of;

class PhoneAndroidLive : public phone_test::PhoneDaemon {
 protected:
  PhoneAndroidLive() : PhoneDaemon(true) {}

  // The log also holds the starts of programs such as the emulator. A command that reached the
  // device is the entry of two parts beginning with "adb-device"; its second part is returned, in
  // log order.
  std::vector<std::string> device_commands() const {
    std::vector<std::string> out;
    for (const auto& argv : mac_.argv_log()) {
      if (argv.size() == 2 && argv[0] == "adb-device") out.push_back(argv[1]);
    }
    return out;
  }
};

// Follows two emulators side by side: boot, ports, dark mode, screenshot, and the death of one of
// them while the other stays up.
TEST_F(PhoneAndroidLive, TurnOnBootsAnEmulatorOnItsOwnPortWhichAdbLists) {
  mac_.set("android", R"({"boot_polls": 2})");
  start_daemon();
  const std::string agent = new_session("Droid");
  watch();
  voro_run::Ran on = press({agent, "turn-on", "android"});
  ASSERT_EQ(0, on.code) << on.out << on.err << log();
  EXPECT_EQ("Text(\"on\")\n", on.out);
  // In adb's list the state follows a tab, and "device" means online. Including it keeps an
  // emulator that is listed but still offline from passing.
  EXPECT_TRUE(test_support::wait_until(
      [&] { return mac_.adb({"devices"}).find("emulator-5554\tdevice") != std::string::npos; }))
      << mac_.adb({"devices"});
  ASSERT_TRUE(test_support::wait_until([&] { return watched().find("\"phase\":\"Live\"") != std::string::npos; }));
  // The scale is the density over Android's base of 160: 420 / 160 = 2.625.
  EXPECT_NE(std::string::npos, watched().find("\"id\":\"emulator-5554\",\"points\":[411,914],\"scale\":2.625"))
      << watched();
  // The emulator was started headless on its console port.
  bool started = false;
  // The log has entries of other programs as well, so all are looked through. The whole argument
  // list is compared, and an added, missing or moved flag fails the test.
  for (const auto& argv : mac_.argv_log()) {
    started = started || argv == std::vector<std::string>{"emulator", "-avd", "Pixel_8", "-read-only", "-no-window",
                                                          "-no-audio", "-no-boot-anim", "-no-snapshot-save", "-port",
                                                          "5554"};
  }
  EXPECT_TRUE(started);

  // A second agent gets the next port.
  const std::string second = new_session("Droid 2");
  // An emulator takes a pair of ports, an even one for its console and the odd one above it for
  // adb. With 5554 and 5555 in use, the next console port is 5556.
  voro_run::Ran other = press({second, "turn-on", "android"});
  ASSERT_EQ(0, other.code) << other.out << other.err;
  EXPECT_TRUE(test_support::wait_until(
      [&] { return mac_.adb({"devices"}).find("emulator-5556\tdevice") != std::string::npos; }))
      << mac_.adb({"devices"});

  // Dark mode reaches the device; a screenshot comes back as a JPEG.
  voro_run::Ran dark = press({agent, "dark", "on"});
  EXPECT_EQ("Text(\"dark\")\n", dark.out) << dark.err;
  // Read once and without waiting: the command must be in the log by the time the press has
  // returned.
  const std::vector<std::string> commands = device_commands();
  EXPECT_NE(commands.end(), std::find(commands.begin(), commands.end(), "shell:cmd uimode night yes"));
  voro_run::Ran shot = press({agent, "screenshot"});
  ASSERT_EQ(0, shot.code) << shot.out << shot.err;
  EXPECT_TRUE(shot.out.starts_with("Shot(\"Saved to ")) << shot.out;
  EXPECT_NE(std::string::npos, shot.out.find(", 108x240, ")) << shot.out;
  // The path stands between the first and the second ", " of the output, so neither the message
  // before it nor the path itself may contain one.
  const std::size_t path_at = shot.out.find(", ") + 2;
  const std::string path = shot.out.substr(path_at, shot.out.find(", ", path_at) - path_at);
  const std::string jpeg = phone_test::slurp(path);
  // Stops here if the file is missing or cut short, before its first bytes are compared.
  ASSERT_GE(jpeg.size(), 3u);
  EXPECT_EQ("\xFF\xD8\xFF", jpeg.substr(0, 3));

  // Killed from outside: logged once, and Crashed.
  const std::vector<int> running = mac_.emulators();
  // Both emulators must still be running, so that the kill below hits one of two.
  ASSERT_EQ(2u, running.size());
  const std::string short_id = agent.substr(0, 8);
  // Stays 0 if no process matches. The ASSERT before the kill matters, since `kill` with pid 0
  // would signal the test's own process group.
  int first_pid = 0;
  for (int pid : running) {
    // The command line in /proc contains the port the emulator was started with, and the second
    // one has 5556 there.
    if (phone_test::slurp("/proc/" + std::to_string(pid) + "/cmdline").find("5554") != std::string::npos) first_pid = pid;
  }
  ASSERT_GT(first_pid, 0);
  ::kill(first_pid, SIGKILL);
  // The log names an agent by the first eight characters of its id.
  const std::string closed = "bench: the emulator of " + short_id + " closed on its own";
  ASSERT_TRUE(test_support::wait_until([&] { return log().find(closed) != std::string::npos; })) << log();
  ASSERT_TRUE(test_support::wait_until([&] { return watched().find("\"phase\":\"Crashed\"") != std::string::npos; }));
  // Counted after the watcher has shown the crash, so a second line written on the way to that
  // phase would be included.
  EXPECT_EQ(1u, count_of(log(), closed));
}

// With an emulator that ignores SIGTERM, a plain request to end is not enough. The stop must still
// leave no process and no pid in the saved file.
TEST_F(PhoneAndroidLive, StopEndsEveryEmulatorEvenOneDeafToSigterm) {
  mac_.set("android", R"({"deaf": true})");
  start_daemon();
  const std::string agent = new_session("Droid");
  ASSERT_EQ(0, press({agent, "turn-on", "android"}).code) << log();
  // Makes sure there is something to end; otherwise the empty list further down would prove
  // nothing.
  ASSERT_EQ(1u, mac_.emulators().size());
  voro_run::OnTerminal stopped({"stop", "--force"});
  EXPECT_EQ(0, stopped.exit_code()) << stopped.screen();
  // The daemon has to exit because of the stop command; the test sends it no signal.
  EXPECT_TRUE(daemon_->wait_exit());
  daemon_.reset();
  // Polled, as the process may take a moment to disappear after the daemon has gone.
  EXPECT_TRUE(test_support::wait_until([&] { return mac_.emulators().empty(); }));
  EXPECT_EQ(std::string::npos, devices_json().find("\"emulator_pid\"")) << devices_json();
}

// The emulator outlives its daemon, and the next daemon must take over that same process instead
// of booting another beside it.
TEST_F(PhoneAndroidLive, ARestartAdoptsTheRunningEmulator) {
  start_daemon();
  const std::string agent = new_session("Droid");
  ASSERT_EQ(0, press({agent, "turn-on", "android"}).code) << log();
  ASSERT_TRUE(daemon_->stop());  // SIGTERM: the emulator keeps running
  daemon_.reset();
  ASSERT_EQ(1u, mac_.emulators().size());
  // Marks where the first daemon's entries end, so the loop below looks at what came after the
  // restart.
  const std::size_t starts = mac_.argv_log().size();
  start_daemon();
  watch();
  // Nobody presses turn-on after the restart: the Live phase has to come from finding the running
  // emulator.
  ASSERT_TRUE(test_support::wait_until([&] {
    return watched().find("\"phase\":\"Live\",\"platform\":\"Android\"") != std::string::npos;
  })) << watched() << log();
  EXPECT_NE(std::string::npos, watched().find("\"id\":\"emulator-5554\"")) << watched();
  const auto calls = mac_.argv_log();
  // A start is recognised by "-avd" as the first argument. The size is tested first because an
  // entry may consist of the program's name alone.
  for (std::size_t i = starts; i < calls.size(); ++i) {
    EXPECT_FALSE(calls[i].size() > 1 && calls[i][0] == "emulator" && calls[i][1] == "-avd") << "a second emulator";
  }
  // Being listed as Live is not enough; the adopted device must also take a command.
  voro_run::Ran dark = press({agent, "dark", "on"});
  EXPECT_EQ("Text(\"dark\")\n", dark.out) << dark.err;
}

TEST_F(PhoneAndroidLive, APortHeldByAnotherProgramIsSkipped) {
  // Close-on-exec keeps the daemon started below from inheriting this socket, which would hold the
  // port even after the test closes it.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  a.sin_port = htons(5555);  // the odd neighbour of the first console port
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port has to be held before the daemon looks for a free one, and it is let go after the
  // turn-on has returned.
  ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, ::listen(fd, 1));
  start_daemon();
  const std::string agent = new_session("Droid");
  voro_run::Ran on = press({agent, "turn-on", "android"});
  ::close(fd);
  ASSERT_EQ(0, on.code) << on.out << on.err;
  // The console port 5554 itself was free, but its neighbour was not, so the whole pair is passed
  // over.
  EXPECT_NE(std::string::npos, devices_json().find("\"port\": 5556")) << devices_json();
}

TEST(PhoneAndroidBare, WithoutAnSdkTurnOnSaysWhatToInstall) {
  test_support::TempHome home;
  test_support::TempDir user_home("voro-phone-home");
  test_support::ScopedEnv home_env("HOME", user_home.path().string());
  test_support::ScopedEnv shell("SHELL", std::string("/bin/sh"));
  test_support::ScopedEnv no_root("VORO_DEVICE_ROOT", std::nullopt);
  Result<test_support::DaemonLauncher> daemon = test_support::DaemonLauncher::start(VORO_BINARY);
  ASSERT_TRUE(daemon) << daemon.error().text();
  test_support::TempDir project("voro-phone-project");
  ASSERT_EQ(0, voro_run::run({"new", "-a", "shell", "-C", project.path().string()}).code);
  voro_run::Ran listed = voro_run::run({"ls", "--json"});
  const std::string key = "\n    \"id\": \"";
  // The key includes the line break and the indent, so it matches ids at that depth of the printed
  // JSON, and the last one is taken. The id is 36 characters long, the length of a UUID in text
  // form.
  const std::string agent = listed.out.substr(listed.out.rfind(key) + key.size(), 36);
  voro_run::Ran on = voro_run::dev({"device", agent, "turn-on", "android"});
  EXPECT_EQ(1, on.code);
  EXPECT_TRUE(on.out.starts_with("Error(\"This computer does not have Android Studio; ")) << on.out;
  // The app sees the phase and what the agent tried.
  test_support::TempDir out("voro-phone-watch");
  const std::filesystem::path seen = out.path() / "watch.txt";
  // The watcher runs in a child that writes to a file, so the test can read the output while it is
  // still growing. It is killed and reaped once both texts were seen or the wait is over.
  const pid_t watcher = ::fork();
  if (watcher == 0) {
    const int fd = ::open(seen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::execl(VORO_DEV, VORO_DEV, "device", "watch", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Both texts may arrive at different times. The file keeps what was written before, so one read
  // finds them together in the end.
  EXPECT_TRUE(test_support::wait_until([&] {
    const std::string text = phone_test::slurp(seen);
    return text.find("\"phase\":\"Missing\",\"platform\":\"Android\"") != std::string::npos &&
           text.find("\"text\":\"tried to use the Android\"") != std::string::npos;
  })) << phone_test::slurp(seen);
  ::kill(watcher, SIGKILL);
  ::waitpid(watcher, nullptr, 0);
  (void)daemon->stop();
}

TEST_F(PhoneAndroidLive, AFollowedEmulatorShowsItsScreenThroughAdbScreencap) {
  start_daemon();
  const std::string agent = new_session("Droid");
  voro_run::Ran on = press({agent, "turn-on", "android"});
  ASSERT_EQ(0, on.code) << on.out << on.err << log();
  // Taken before the follower starts, so the measured time covers its first capture as well.
  const auto began = std::chrono::steady_clock::now();
  phone_test::Follower f(home_.path() / "follow.txt", agent, true);
  ASSERT_TRUE(test_support::wait_until([&] { return f.frames() >= 1; })) << f.text() << log();
  EXPECT_NE(std::string::npos, f.text().find("LiveFrame 1 108x240 ")) << f.text();
  // The emulator's screen does not change: captures go on, the picture once.
  auto captures = [&] {
    // Compares the whole command, so other commands sent to the device do not count as captures.
    const std::vector<std::string> commands = device_commands();
    return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), "exec:screencap '-p'"));
  };
  // Several captures have to happen first: one frame after a single capture would not show that
  // equal pictures are left out.
  ASSERT_TRUE(test_support::wait_until([&] { return captures() >= 3; })) << log() << testing::PrintToString(device_commands());
  f.stop();
  // Measured after the follower has stopped. Two seconds, for example, allow 2 * 4 + 1 = 9
  // captures.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_EQ(1u, f.frames()) << f.text();
  // At most one capture every 250 ms (the first at once).
  EXPECT_LE(static_cast<double>(captures()), seconds * 4.0 + 1.0) << captures() << " in " << seconds << " s";
}

}  // namespace
