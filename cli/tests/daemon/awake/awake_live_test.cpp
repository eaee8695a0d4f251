// Keeping the computer awake in a real daemon: `voro awake` and awake.json
// on any machine, and with root the real logind on a private system bus
// (tests/support/login_bus.h) holding, dropping and reporting the lock.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "core/times.h"
#include "tests/support/daemon_launcher.h"
#include "tests/support/live_daemon.h"
#include "tests/support/login_bus.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"
#include "tests/support/zone.h"

namespace {

namespace fs = std::filesystem;
using test_support::kPatience;
using test_support::wait_until;

std::string plain(const std::string& text) { return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class AwakeLive : public ::testing::Test {
 protected:
  void SetUp() override { test_support::become_terminal_user(); }
  test_support::Zone zone_{"UTC"};
  // Starts the daemon with `env` set for it and for the commands the test
  // runs; without a bus of the test's own, the system bus is one that does
  // not exist, so that no test ever holds the machine's own logind.
  void start(std::vector<std::pair<std::string, std::string>> env = {}) {
    if (std::none_of(env.begin(), env.end(), [](const auto& e) { return e.first == "DBUS_SYSTEM_BUS_ADDRESS"; }))
      env.emplace_back("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/voro-test-bus");
    env.emplace_back("TZ", "UTC");
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    Result<test_support::DaemonLauncher> started = test_support::DaemonLauncher::start(VORO_BINARY, kPatience, env);
    ASSERT_TRUE(started) << started.error().text();
    daemon.emplace(std::move(*started));
  }
  nlohmann::ordered_json state() {
    voro_run::Ran ran = voro_run::run({"awake", "--json"});
    EXPECT_EQ(ran.code, 0) << ran.err;
    return nlohmann::ordered_json::parse(ran.out, nullptr, false);
  }
  test_support::TempHome home;
  std::optional<test_support::DaemonLauncher> daemon;
};

// A hold of an hour, as another part of voro leaves it in awake.json.
void write_hold(const test_support::TempHome& home, std::uint64_t now, const std::string& extra = "") {
  home.write("awake.json", R"({"holds": [{"id": 3, "label": "Nightly build", "end": {"At": )" +
                               std::to_string(now + 3'600'000) + R"(}, "since": )" + std::to_string(now) + "}]" + extra +
                               R"(, "version": 1})");
}

TEST_F(AwakeLive, FreshHomeWithoutASystemBus) {
  start();
  voro_run::Ran shown = voro_run::run({"awake"});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_TRUE(contains(shown.out, "\x1b[1mCan sleep: no agent working\x1b[0m\n")) << shown.out;
  const std::string text = plain(shown.out);
  EXPECT_TRUE(contains(text, "Stays awake as soon as an agent starts\n")) << text;
  for (const char* row : {"mode     while the agents work\n", "battery  down to 20%\n",
                          "screen   turns off and locks as usual\n", "routines does not wait\n"}) {
    EXPECT_TRUE(contains(text, row)) << row << " in " << text;
  }
  EXPECT_EQ(state()["power"].dump(), R"({"on_ac":true,"percent":null,"minutes_left":null})");
  EXPECT_TRUE(contains(daemon->log(), "keep-awake: no system bus")) << daemon->log();

  voro_run::Ran always = voro_run::run({"awake", "always"});
  ASSERT_EQ(always.code, 0) << always.err;
  EXPECT_EQ(always.out, "Awake until you change it.\n");
  EXPECT_TRUE(contains(plain(voro_run::run({"awake"}).out), "inhibit  not taken (")) << "the row says why";
  EXPECT_TRUE(contains(home.read("awake.json"), "\"mode\": \"Always\""));
  EXPECT_TRUE(home.read("awake.json").ends_with("\"version\": 1\n}") || home.read("awake.json").ends_with("\"version\": 1}"));

  voro_run::Ran bad = voro_run::run({"awake", "battery", "15"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "voro: usage: voro awake battery 20, 10 or plugged\n");
  ASSERT_EQ(voro_run::run({"awake", "battery", "10%"}).code, 0);
  EXPECT_EQ(state()["battery"], "Down10");
  voro_run::Ran words = voro_run::run({"awake", "screen", "maybe"});
  EXPECT_EQ(words.code, 1);
  EXPECT_TRUE(contains(words.err, "use always, agents, never, for <duration>")) << words.err;
}

TEST_F(AwakeLive, AStoredHoldAndATemporaryOverride) {
  write_hold(home, times::now_ms());
  start();
  EXPECT_TRUE(contains(plain(voro_run::run({"awake"}).out), "Awake: Nightly build\n"));
  voro_run::Ran timed = voro_run::run({"awake", "for", "2h", "30m"});
  ASSERT_EQ(timed.code, 0) << timed.err;
  EXPECT_TRUE(std::regex_match(timed.out, std::regex("Awake until (\\d\\d:\\d\\d|.+ at \\d\\d:\\d\\d)\\. Then it goes back to "
                                                     "\"while the agents work\"\\.\n")))
      << timed.out;
  const nlohmann::ordered_json now = state();
  EXPECT_TRUE(now["temp"]["end"].contains("At"));
  EXPECT_EQ(now["why"][0]["Hold"]["label"], "Nightly build");
}

TEST_F(AwakeLive, DamagedFilesGoAside) {
  home.write("awake.json", "{}");
  start();
  EXPECT_TRUE(fs::exists(home.path() / "awake.json.v0.bak"));
  daemon.reset();
  home.write("awake.json", R"({"version": "1"})");
  start();
  bool aside = false;
  for (const auto& e : fs::directory_iterator(home.path()))
    aside = aside || e.path().filename().string().starts_with("awake.json.bad-");
  EXPECT_TRUE(aside);
  EXPECT_TRUE(contains(daemon->log(), " is unreadable, kept at ")) << daemon->log();
  EXPECT_TRUE(contains(daemon->log(), "; Keep awake goes back to the default")) << daemon->log();
  EXPECT_EQ(state()["mode"], "Agents");
}

// An agent's session in a daemon of a fresh home: its command runs through
// the login shell and is written for sh; the user's own shell (zsh, fish,
// one not installed) and profile are no part of the test.
class AwakeAgent : public ::testing::Test {
 protected:
  void SetUp() override { test_support::become_terminal_user(); }
  void TearDown() override {
    daemon.reset();
    holder::end_orphans();
  }
  Result<proto::SessionId> start_agent(const std::string& command) {
    daemon.emplace(VORO_BINARY, kPatience, std::chrono::seconds(20),
                   std::vector<std::pair<std::string, std::string>>{
                       {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/voro-test-bus"}});
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Custom;
    request.agent.command = command;
    request.cwd = project.path();
    request.cols = 120;
    request.rows = 30;
    return daemon->create(request);
  }

  test_support::TempHome home;
  test_support::TempDir project{"voro-project"};
  test_support::TempDir user_home{"voro-awake-user"};
  test_support::ScopedEnv home_env{"HOME", user_home.path().string()};
  test_support::ScopedEnv shell_env{"SHELL", std::string("/bin/sh")};
  std::optional<test_support::LiveDaemon> daemon;
};

// An agent may look but not change: its `voro awake always` is refused.
TEST_F(AwakeAgent, OnlyTheUserChanges) {
  Result<proto::SessionId> id = start_agent(std::string(VORO_BINARY) + " awake always; echo \"changed: $?\"; " +
                                            VORO_BINARY + " awake >/dev/null; echo \"shown: $?\"; sleep 600");
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_TRUE(daemon->screen_shows(*id, "shown: 0", kPatience)) << daemon->capture(*id);
  const std::string screen = daemon->capture(*id);
  EXPECT_TRUE(contains(screen, "voro: Only the user changes how the computer stays awake.")) << screen;
  EXPECT_TRUE(contains(screen, "changed: 1")) << screen;
}

// An agent that leaves everything that marks it (its variables, its process
// session, its terminal, its parent) is still below its holder, and still an
// agent: a script drops the agent's variables, forks, starts a process
// session, forks again, so that its parent ends and it is left an orphan,
// then runs `voro awake always` on a terminal of its own.
TEST_F(AwakeAgent, AnAgentThatLeavesItsSessionAndTerminalIsStillAnAgent) {
  const std::filesystem::path out = project.path() / "answer.txt";
  std::ofstream(project.path() / "escape.py")
      << "import os, pty, sys\n"
         "voro, out = sys.argv[1], sys.argv[2]\n"
         "if os.fork(): os._exit(0)\n"
         "os.setsid()\n"
         "middle = os.getpid()\n"
         "if os.fork(): os._exit(0)\n"
         "while os.getppid() == middle: os.sched_yield()\n"
         "pid, fd = pty.fork()\n"
         "if pid == 0:\n"
         "    os.execve(voro, [voro, 'awake', 'always'], dict(os.environ))\n"
         "data = b''\n"
         "while True:\n"
         "    try:\n"
         "        chunk = os.read(fd, 4096)\n"
         "    except OSError:\n"
         "        break\n"
         "    if not chunk:\n"
         "        break\n"
         "    data += chunk\n"
         "os.waitpid(pid, 0)\n"
         "open(out + '.part', 'wb').write(data)\n"
         "os.rename(out + '.part', out)\n";
  {
    Result<proto::SessionId> id = start_agent("env -i PATH=/usr/bin:/bin HOME=\"$HOME\" VORO_HOME=" +
                                              home.path().string() + " python3 escape.py " + VORO_BINARY + " " +
                                              out.string() + "; echo ran; sleep 600");
    ASSERT_TRUE(id) << id.error().text();
    ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(out); }, kPatience))
        << daemon->capture(*id);
    std::ifstream in(out);
    const std::string answer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(contains(answer, "Only the user changes how the computer stays awake.")) << answer;
    EXPECT_FALSE(contains(answer, "Awake until you change it")) << answer;
    voro_run::Ran shown = voro_run::run({"awake", "--json"});
    EXPECT_EQ(nlohmann::ordered_json::parse(shown.out, nullptr, false).value("mode", ""), "Agents") << shown.out;
  }
}

// The real logind: the lock, the battery rule, a forced sleep, other holders.
class AwakeLogind : public AwakeLive {
 protected:
  void SetUp() override {
    AwakeLive::SetUp();
    if (std::optional<std::string> why = test_support::LoginBus::unavailable()) GTEST_SKIP() << *why;
    Result<std::unique_ptr<test_support::LoginBus>> started = test_support::LoginBus::start(dir.path());
    ASSERT_TRUE(started) << started.error().text();
    bus = std::move(*started);
    for (const auto& [name, value] : bus->env()) ::setenv(name.c_str(), value.c_str(), 1);
  }
  void TearDown() override {
    daemon.reset();
    bus.reset();
  }
  std::string inhibitors() {
    Result<runner::Finished> listed = bus->run("/usr/bin/systemd-inhibit", {"--list", "--no-pager"});
    return listed ? listed->out : listed.error().text();
  }
  bool holds_lock() {
    const std::string list = inhibitors();
    return contains(list, "Voro: ") && contains(list, std::to_string(daemon->pid()));
  }
  test_support::TempDir dir{"voro-logind"};
  std::unique_ptr<test_support::LoginBus> bus;
};

TEST_F(AwakeLogind, HoldsTheLockUntilTheDaemonDies) {
  start(bus->env());
  ASSERT_EQ(voro_run::run({"awake", "always"}).out, "Awake until you change it.\n");
  ASSERT_TRUE(wait_until([&] { return holds_lock(); }, kPatience)) << inhibitors();
  const std::string list = inhibitors();
  EXPECT_TRUE(contains(list, "Voro: awake until you change it")) << list;
  EXPECT_TRUE(contains(list, "sleep:idle")) << list;
  EXPECT_TRUE(contains(list, "block")) << list;
  const std::string row = plain(voro_run::run({"awake"}).out);
  EXPECT_TRUE(contains(row, "inhibit  \"sleep:idle\" block (Voro: awake until you change it)")) << row;

  daemon->signal(SIGKILL);
  ASSERT_TRUE(daemon->wait_exit());
  EXPECT_TRUE(wait_until([&] { return !contains(inhibitors(), "Voro: "); }, kPatience)) << inhibitors();
  daemon.reset();
  start(bus->env());
  EXPECT_TRUE(wait_until([&] { return holds_lock(); }, kPatience)) << inhibitors();
}

TEST_F(AwakeLogind, BatteryRuleLetsGoAndTakesBack) {
  write_hold(home, times::now_ms());
  bus->set_power(true, 80);
  start(bus->env());
  ASSERT_TRUE(wait_until([&] { return holds_lock(); }, kPatience)) << inhibitors();
  // Each `voro awake` reads the power anew.
  bus->set_power(false, 25);
  voro_run::run({"awake"});
  // The notices are logged right after the answer leaves.
  EXPECT_TRUE(wait_until([&] { return contains(daemon->log(), "Battery at 25%: At 20%, Voro lets the computer sleep"); }))
      << daemon->log();
  bus->set_power(false, 20);
  voro_run::Ran released = voro_run::run({"awake"});
  EXPECT_TRUE(contains(plain(released.out), "Can sleep: battery at 20%\n")) << released.out;
  EXPECT_TRUE(wait_until([&] { return contains(daemon->log(), "Battery at 20%: the computer can sleep"); })) << daemon->log();
  EXPECT_TRUE(wait_until([&] { return !contains(inhibitors(), "Voro: "); }, kPatience)) << inhibitors();
  bus->set_power(false, 23);
  EXPECT_TRUE(contains(plain(voro_run::run({"awake"}).out), "Can sleep: battery at 23%\n"));
  bus->set_power(true, 23);
  EXPECT_TRUE(contains(plain(voro_run::run({"awake"}).out), "Awake: Nightly build\n"));
  EXPECT_TRUE(wait_until([&] { return holds_lock(); }, kPatience)) << inhibitors();
}

TEST_F(AwakeLogind, AForcedSleepAndAnotherHolder) {
  start(bus->env());
  ASSERT_EQ(voro_run::run({"awake", "always"}).code, 0);
  ASSERT_TRUE(wait_until([&] { return holds_lock(); }, kPatience)) << inhibitors();
  Result<runner::Finished> slept = bus->run("/usr/bin/busctl", {"--system", "call", "org.freedesktop.login1", "/org/freedesktop/login1",
                                                               "org.freedesktop.login1.Manager", "Suspend", "b", "false"});
  ASSERT_TRUE(slept && slept->code == 0) << (slept ? slept->err : slept.error().text());
  ASSERT_TRUE(wait_until(
      [&] {
        const nlohmann::ordered_json s = state();
        return s["last_sleep"].is_object() && !s["last_sleep"]["woke"].is_null();
      },
      kPatience));
  const nlohmann::ordered_json sleep = state()["last_sleep"];
  EXPECT_EQ(sleep["cause"], "Forced");
  EXPECT_TRUE(sleep["at"].is_number());
  EXPECT_FALSE(contains(bus->logind_log(), "inhibitor timeout is reached")) << bus->logind_log();
  EXPECT_FALSE(contains(daemon->log(), "put to sleep")) << "a sleep under 5 min gives no wake notice";
  // The lock is taken again after the wake.
  EXPECT_TRUE(wait_until([&] { return holds_lock(); }, kPatience)) << inhibitors();

  ASSERT_TRUE(bus->spawn("/usr/bin/systemd-inhibit", {"--who=backup", "--what=sleep", "--why=copying", "--mode=block",
                                                      "/bin/sleep", "600"}));
  ASSERT_TRUE(wait_until([&] { return contains(inhibitors(), "backup"); }, kPatience));
  const std::string shown = plain(voro_run::run({"awake"}).out);
  EXPECT_TRUE(contains(shown, "Also holding the computer awake: backup")) << shown;
}

}  // namespace
