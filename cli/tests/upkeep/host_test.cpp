/*
 * Tests installing the program as a systemd user service, both as the user and as root on behalf
 * of another user. The fixture redirects files, folders and environment variables to temporary
 * places, and a FakeRunner records commands and supplies their answers, so neither systemd nor
 * real accounts are touched. An install puts the program in a version folder, points a stable link
 * at it, writes the unit, enables linger and restarts the service. As root, it prepares the user,
 * then runs a private copy of the program as that user with `host up`. A FakeRunner must exist
 * before the call it is meant to catch.
 */
#include "cli/host.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "cli/host_unit.h"
#include "cli/tests/upkeep/upkeep_support.h"
#include "core/paths.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::TempHome;
using upkeep_test::exited;
using upkeep_test::FakeRunner;
using Lines = std::vector<std::string>;

// The systemctl part of an install, in the order it must run: systemd has to reread the unit files
// before it enables and restarts the service with the new text.
const Lines kRestart = {"systemctl --user daemon-reload", "systemctl --user enable voro.service",
                        "systemctl --user restart voro.service"};

// Tells a file left alone from one that was replaced: a replacement gets a new inode even if its
// contents are equal. A missing file gives 0, because st starts zeroed.
ino_t inode(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

bool contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A private home folder, user home and machine (passwd, zoneinfo, linger
// markers, /run/user, /tmp) for each test; waits are a few milliseconds.
class HostTest : public ::testing::Test {
 protected:
  HostTest() {
    places_.passwd = machine_.write("passwd", "root:x:0:0:root:/root:/bin/bash\n");
    places_.hostname = machine_.write("hostname", "builder\n");
    places_.zoneinfo = machine_.path() / "zoneinfo";
    places_.linger_dir = machine_.path() / "linger";
    places_.root_keys = machine_.path() / "root_keys";
    places_.run_user = machine_.path() / "run";
    places_.temp_dir = machine_.path() / "tmp";
    places_.tries = 3;
    places_.pause = std::chrono::milliseconds(1);
    fs::create_directories(places_.temp_dir);
    machine_.write("zoneinfo/Europe/Lisbon", "TZif");
    machine_.write("zoneinfo/America/Sao_Paulo", "TZif");
    program_ = machine_.write("build/voro", "#!/bin/sh\necho voro\n");
  }

  // Where the unit goes when XDG_CONFIG_HOME is unset, as the fixture leaves it.
  fs::path unit_file() const { return user_home_.path() / ".config" / "systemd" / "user" / "voro.service"; }
  fs::path installed() const { return home_.path() / "versions" / "1000099" / "voro"; }
  // Builds the expected unit with host::unit_text itself, so these tests check which zone, home
  // and kept lines went in, not the wording of the unit.
  std::string unit_with(const std::optional<std::string>& tz, const std::vector<std::string>& kept = {}) const {
    return *host::unit_text(paths::stable_bin(), tz, home_.path().string(), kept);
  }
  Status install(const std::optional<std::string>& tz = std::nullopt) {
    return host::install_as_user(program_, tz, places_);
  }

  TempHome home_;
  TempDir user_home_{"voro-user"};
  TempDir machine_{"voro-machine"};
  // Reads user_home_'s path, so user_home_ must stay declared above it; members are built in
  // declaration order.
  ScopedEnv home_env_{"HOME", user_home_.path().string()};
  ScopedEnv xdg_env_{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv user_env_{"USER", "tester"};
  ScopedEnv socket_env_{"VORO_SOCKET", std::nullopt};
  host::Places places_;
  fs::path program_;
};

TEST_F(HostTest, InstallsTheProgramTheLinkAndTheUnitThenRestarts) {
  FakeRunner runner([](const runner::Command& c) -> Result<runner::Finished> {
    if (c.args.size() > 1 && c.args[1] == "is-active") return exited(0, "active\n");
    if (c.args.size() > 1 && c.args[1] == "is-enabled") return exited(0, "enabled\n");
    return exited(0);
  });
  testing::internal::CaptureStdout();
  // The second install() is evaluated just when the assertion fails, so on success the runner has
  // recorded a single run.
  ASSERT_TRUE(install()) << install().error().text();
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(upkeep_test::read(program_), upkeep_test::read(installed()));
  EXPECT_TRUE(fs::status(installed()).permissions() == fs::perms(0755));
  EXPECT_EQ(installed(), fs::read_symlink(paths::stable_bin()));
  EXPECT_EQ(unit_with(std::nullopt), upkeep_test::read(unit_file()));
  // The exact list matters, order included: linger first, then the restart sequence, then the two
  // state queries. With no daemon.json in the home, no MainPID query appears.
  Lines expected = {"loginctl enable-linger tester"};
  expected.insert(expected.end(), kRestart.begin(), kRestart.end());
  expected.insert(expected.end(), {"systemctl --user is-active voro.service", "systemctl --user is-enabled voro.service"});
  EXPECT_EQ(expected, runner.lines());
  // The state shown is put together from two answers, is-active and then is-enabled in
  // parentheses.
  EXPECT_NE(std::string::npos, out.find("service   active (enabled)\n")) << out;
  // No temporary copy is left in the version folder.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(installed().parent_path()), fs::directory_iterator()));
}

TEST_F(HostTest, RunAgainFromTheInstalledProgramCopiesAndRewritesNothing) {
  FakeRunner runner;
  ASSERT_TRUE(install());
  ino_t program_inode = inode(installed());
  ino_t unit_inode = inode(unit_file());
  // Forgets the first install's commands, so the check below proves that the second one restarts
  // the service too, although no file changed.
  runner.calls.clear();

  // The stable link leads to the installed file, so source and destination are now the same file.
  // Both inodes must survive.
  program_ = paths::stable_bin();
  ASSERT_TRUE(install());
  EXPECT_EQ(program_inode, inode(installed()));
  EXPECT_EQ(unit_inode, inode(unit_file()));
  for (const std::string& line : kRestart) EXPECT_TRUE(contains(runner.lines(), line)) << line;

  // Same version folder but different contents: the version number alone must not make the install
  // skip the copy.
  program_ = machine_.write("other/voro", "#!/bin/sh\necho newer\n");
  ASSERT_TRUE(install());
  EXPECT_NE(program_inode, inode(installed()));
  EXPECT_EQ("#!/bin/sh\necho newer\n", upkeep_test::read(installed()));
}

// The terminal holder built beside the program is installed beside it; a
// program without one installs alone, and its daemon holds terminals itself.
TEST_F(HostTest, TheTerminalHolderBesideTheProgramIsInstalledWithIt) {
  FakeRunner runner;
  const fs::path holder = machine_.write("build/voro-holder", "#!/bin/sh\necho holder\n");
  // Gives the source mode 0700, so the 0755 expected below must be set by the install and cannot
  // be carried over from the source.
  fs::permissions(holder, fs::perms::owner_all);
  ASSERT_TRUE(install());
  const fs::path installed_holder = installed().parent_path() / "voro-holder";
  EXPECT_EQ("#!/bin/sh\necho holder\n", upkeep_test::read(installed_holder));
  EXPECT_TRUE(fs::status(installed_holder).permissions() == fs::perms(0755));
  // The lookup starts from the stable link, whose own folder is not the version folder, so it has
  // to follow the link to find the holder.
  EXPECT_EQ(installed_holder, holder::terminal_holder_beside(paths::stable_bin()));
  // Exactly the program and its holder; a leftover temporary file would make it three.
  EXPECT_EQ(2, std::distance(fs::directory_iterator(installed().parent_path()), fs::directory_iterator()));
}

TEST_F(HostTest, AnIncomingProgramIsMovedIntoPlace) {
  FakeRunner runner;
  // A source with this kind of name is consumed by the install, whereas an ordinary source such as
  // build/voro is still there afterwards.
  program_ = machine_.write("download/.incoming-1234", "#!/bin/sh\n");
  ASSERT_TRUE(install());
  EXPECT_FALSE(fs::exists(program_));
  EXPECT_EQ("#!/bin/sh\n", upkeep_test::read(installed()));
}

TEST_F(HostTest, LingerIsTurnedOnOnlyWhenOff) {
  {
    FakeRunner runner;
    // An empty file named after the user is how linger shows as already on, so loginctl need not
    // run.
    machine_.write("linger/tester", "");
    ASSERT_TRUE(install());
    EXPECT_TRUE(runner.lines_of("loginctl").empty());
  }
  fs::remove(places_.linger_dir / "tester");
  // Only loginctl fails here. That costs a warning with the command to run as root, and the
  // install still goes on to the restart.
  FakeRunner refusing([](const runner::Command& c) { return exited(c.program == "loginctl" ? 1 : 0); });
  testing::internal::CaptureStderr();
  ASSERT_TRUE(install());
  EXPECT_EQ("warning: could not enable linger; the daemon only starts when you log in to this machine. As root: "
            "loginctl enable-linger tester\n",
            testing::internal::GetCapturedStderr());
  EXPECT_TRUE(contains(refusing.lines(), "systemctl --user restart voro.service"));
}

TEST_F(HostTest, SystemctlFailuresEndTheInstall) {
  struct Case {
    const char* failing;  // the systemctl verb that fails
    bool cannot_start;
    const char* error;
  };
  const Case cases[] = {
      {"enable", false, "systemctl --user enable failed: Unit file voro.service does not exist."},
      {"restart", false, "systemctl --user restart failed: Unit file voro.service does not exist."},
      {"daemon-reload", true, "systemctl not found: this machine needs systemd: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    // Separates two kinds of failure. A command that cannot start returns an Error, and the
    // message says systemctl was not found; one that starts and exits with 1 has its output quoted
    // without the trailing newline. args[0] is "--user", so the verb is args[1].
    FakeRunner runner([&](const runner::Command& cmd) -> Result<runner::Finished> {
      if (cmd.program == "systemctl" && c.cannot_start) return Error("No such file or directory");
      if (cmd.program == "systemctl" && cmd.args[1] == c.failing) {
        return exited(1, "Unit file voro.service does not exist.\n");
      }
      return exited(0);
    });
    Status status = install();
    ASSERT_FALSE(status);
    EXPECT_EQ(c.error, status.error().text());
    EXPECT_TRUE(runner.lines_of("systemctl --user is-active").empty()) << "no state after a failure";
  }
}

TEST_F(HostTest, KeepsTheEarlierZoneAndTheUsersLines) {
  FakeRunner runner;
  // An earlier unit with four settings. With no zone given, Lisbon is kept and EDITOR is carried
  // over as the user's own line, while VORO_HOME and ExecStart are written afresh instead of being
  // kept.
  upkeep_test::write(unit_file(), "[Service]\nEnvironment=TZ=Europe/Lisbon\nEnvironment=EDITOR=vi\n"
                                   "Environment=VORO_HOME=/old\nExecStart=/old/voro daemon\n");
  ASSERT_TRUE(install());
  EXPECT_EQ(unit_with("Europe/Lisbon", {"Environment=EDITOR=vi"}), upkeep_test::read(unit_file()));
  // A zone given explicitly wins over the one in the unit, and the user's line survives a second
  // rewrite.
  ASSERT_TRUE(install("America/Sao_Paulo"));
  EXPECT_EQ(unit_with("America/Sao_Paulo", {"Environment=EDITOR=vi"}), upkeep_test::read(unit_file()));
}

TEST_F(HostTest, WritesTheUnitUnderXdgConfigHome) {
  FakeRunner runner;
  TempDir config("voro-config");
  // Overrides the fixture's unset variable for this test; the unit then goes below this folder
  // instead of ~/.config.
  ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  ASSERT_TRUE(install());
  EXPECT_EQ(unit_with(std::nullopt), config.read("systemd/user/voro.service"));
}

TEST_F(HostTest, EndsADaemonStartedOutsideTheService) {
  TempDir dir;
  upkeep_test::ScriptProcess daemon(dir.path(), "daemon", "sleep 30\n", dir.path() / "voro");
  // daemon.json names a live daemon process that the service does not own, which is the case where
  // the install must end it.
  home_.write("daemon.json", R"({"pid":)" + std::to_string(daemon.pid()) + R"(,"semver":"1.0.0"})");
  FakeRunner runner;
  ASSERT_TRUE(install());
  EXPECT_TRUE(daemon.ended_within(std::chrono::seconds(5)));
  EXPECT_TRUE(contains(runner.lines(), "systemctl --user show -p MainPID --value voro.service"));
}

TEST_F(HostTest, LeavesTheServicesOwnDaemonAndOtherProcessesAlone) {
  TempDir dir;
  upkeep_test::ScriptProcess service(dir.path(), "daemon", "sleep 30\n", dir.path() / "voro");
  upkeep_test::ScriptProcess stranger(dir.path(), "other", "sleep 30\n");
  std::string main_pid = std::to_string(service.pid()) + "\n";
  // Answers the MainPID query with the first process's pid, newline included, and other commands
  // with empty output.
  FakeRunner runner([&](const runner::Command& c) { return exited(0, contains(c.args, "MainPID") ? main_pid : ""); });
  // The two pids are spared for different reasons: the first is the service's own main process,
  // and the second is alive but is not a voro daemon, as when an old file's pid has been reused.
  for (int pid : {service.pid(), stranger.pid()}) {
    home_.write("daemon.json", R"({"pid":)" + std::to_string(pid) + "}");
    ASSERT_TRUE(install());
  }
  EXPECT_FALSE(service.ended_within(std::chrono::milliseconds(100)));
  EXPECT_FALSE(stranger.ended_within(std::chrono::milliseconds(100)));
}

TEST_F(HostTest, ADaemonFileWithoutAUsablePidIsIgnored) {
  // Such values must be dropped before any signal is sent: to kill(), 0 means the caller's process
  // group and -5 means group 5. 4294967296 is 2^32, which would become 0 if cut to 32 bits.
  for (const char* info : {R"({"pid":0})", R"({"pid":-5})", R"({"pid":1.5})", R"({"pid":"12"})",
                           R"({"pid":4294967296})", R"({"build":"1"})", "not json"}) {
    SCOPED_TRACE(info);
    home_.write("daemon.json", info);
    FakeRunner runner;
    ASSERT_TRUE(install());
    // The file is rejected before systemctl is even asked for the service's pid.
    EXPECT_TRUE(runner.lines_of("systemctl --user show").empty());
  }
}

TEST_F(HostTest, ChecksTimeZoneNames) {
  fs::create_symlink(places_.zoneinfo / "Europe" / "Lisbon", places_.zoneinfo / "Portugal");
  // This file really exists, so "../outside" and "Europe/../../outside" are refused for leaving
  // the zoneinfo folder, not for naming nothing.
  machine_.write("outside", "TZif");
  // A link inside the folder counts as a zone, and a leading slash is tolerated. "Europe" in the
  // list below fails because it is a folder.
  for (const char* good : {"Europe/Lisbon", "Portugal", "/Europe/Lisbon"}) {
    EXPECT_TRUE(host::check_time_zone(good, places_)) << good;
  }
  for (const char* bad : {"", "Europe", "Europe/Nowhere", "../outside", "Europe/../../outside", "Europe/Lis bon",
                          "Europe/Lisbon\n", "Éurope"}) {
    Status status = host::check_time_zone(bad, places_);
    ASSERT_FALSE(status) << bad;
    EXPECT_EQ("invalid time zone: " + std::string(bad), status.error().text());
  }
}

TEST_F(HostTest, FindsAUsersHomeInPasswd) {
  // Two lines for agents, where the first wins, one line too short to have a home field, and one
  // whose home is empty. The short line counts as no entry, the empty home is returned as an empty
  // path, and "agent" must not match as a prefix of "agents".
  machine_.write("passwd", "root:x:0:0:root:/root:/bin/bash\nshort:x:1\nagents:x:1001:1001::/home/agents:/bin/bash\n"
                           "agents:x:1002:1002::/second:/bin/sh\nempty:x:1:1:::\n");
  EXPECT_EQ(fs::path("/home/agents"), *host::home_of_user("agents", places_));
  EXPECT_EQ(fs::path(""), *host::home_of_user("empty", places_));
  for (const char* missing : {"short", "agent", "nobody"}) {
    Result<fs::path> home = host::home_of_user(missing, places_);
    ASSERT_FALSE(home) << missing;
    EXPECT_EQ(std::string(missing) + " is not in /etc/passwd", home.error().text());
  }
  places_.passwd = machine_.path() / "missing";
  EXPECT_FALSE(host::home_of_user("agents", places_));
}

TEST(HostNames, UserNamesThatCanBeCreated) {
  for (const char* good : {"voro", "agents_1", "A-b", "x"}) EXPECT_TRUE(host::check_user_name(good)) << good;
  // A leading dash could be taken as an option by the commands that receive the name, and a colon
  // separates the fields of passwd.
  for (const char* bad : {"", "-rf", "a.b", "a b", "ana/..", "jos\xc3\xa9", "a:b"}) {
    EXPECT_FALSE(host::check_user_name(bad)) << bad;
  }
}

TEST_F(HostTest, AsRootItRefusesWithoutAUsableUser) {
  FakeRunner runner;
  // No user at all gets the explanation about root, while an empty name counts as a given but
  // invalid one and gets the other message.
  Status none = host::install_as_root(program_, std::nullopt, std::nullopt, places_);
  ASSERT_FALSE(none);
  EXPECT_EQ("Voro does not run as root: agents would get the whole machine.\nRun `voro host up --user voro` to "
            "create a dedicated user, or log in as the user that owns the projects.",
            none.error().text());
  for (const char* bad : {"", "a.b", "-m", "é"}) {
    Status status = host::install_as_root(program_, bad, std::nullopt, places_);
    ASSERT_FALSE(status) << bad;
    EXPECT_EQ("invalid user name: " + std::string(bad), status.error().text());
  }
  EXPECT_TRUE(runner.calls.empty());
}

// The machine's side of the run as root: which users exist, and what each
// command answers.
struct RootMachine {
  bool user_exists = false;
  // Exit codes for these commands; 0 lets the step succeed.
  int useradd = 0, loginctl = 0, runuser = 0;
  std::string copied;  // what the private copy held while runuser ran
  Result<runner::Finished> answer(const runner::Command& c) {
    // `id NAME` has one argument and asks whether the user exists; `id -u NAME` has two and asks
    // for the uid.
    if (c.program == "id" && c.args.size() == 1) return exited(user_exists ? 0 : 1);
    if (c.program == "id") return exited(0, "1001\n");
    if (c.program == "useradd") return exited(useradd);
    if (c.program == "loginctl") return exited(loginctl);
    if (c.program == "runuser") {
      // Counting from 0 in runuser's arguments (-u, user, --, env, three variables), the program
      // is number 7. It has to be read now, because the copy is gone once the install returns.
      copied = upkeep_test::read(c.args[7]);
      return exited(runuser, "state of agents\n");
    }
    return exited(0);
  }
};

TEST_F(HostTest, AsRootItRunsItselfAsAnExistingUser) {
  RootMachine machine{.user_exists = true};
  FakeRunner runner([&](const runner::Command& c) { return machine.answer(c); });
  machine_.write("passwd", "agents:x:1001:1001::/home/agents:/bin/bash\n");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(host::install_as_root(program_, "agents", "Europe/Lisbon", places_));
  EXPECT_EQ("state of agents\n", testing::internal::GetCapturedStdout());

  Lines lines = runner.lines();
  ASSERT_EQ(5u, lines.size()) << testing::PrintToString(lines);
  // The fifth and last command is the run as the user; the four before it prepare the account and
  // the copy.
  const runner::Command& run_as = runner.calls[4];
  fs::path copy = run_as.args[7];
  // The copy's folder changes owner together with the copy, so that the user can enter it and run
  // the program.
  EXPECT_EQ((Lines{"id agents", "loginctl enable-linger agents", "id -u agents",
                   "chown agents " + copy.parent_path().string() + " " + copy.string()}),
            Lines(lines.begin(), lines.begin() + 4));
  // 1001 is the answer to `id -u`, and it names the runtime folder through which the user's
  // systemd and its bus are reached.
  fs::path run = places_.run_user / "1001";
  EXPECT_EQ((std::vector<std::string>{"-u", "agents", "--", "env", "XDG_RUNTIME_DIR=" + run.string(),
                                      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (run / "bus").string(),
                                      "HOME=/home/agents", copy.string(), "host", "up", "--tz=Europe/Lisbon"}),
            run_as.args);
  EXPECT_EQ(places_.temp_dir, copy.parent_path().parent_path());
  EXPECT_TRUE(copy.parent_path().filename().native().starts_with("voro-host-"));
  EXPECT_EQ(upkeep_test::read(program_), machine.copied);
  EXPECT_FALSE(fs::exists(copy.parent_path())) << "the private copy is removed afterwards";
}

TEST_F(HostTest, AsRootItCreatesTheUserWithRootsKeys) {
  RootMachine machine;
  FakeRunner runner([&](const runner::Command& c) { return machine.answer(c); });
  fs::path user_home = machine_.path() / "homes" / "agents";
  // The fake useradd writes nothing, so the passwd line that a real one would add has to be there
  // beforehand for the home lookup.
  machine_.write("passwd", "agents:x:1001:1001::" + user_home.string() + ":/bin/bash\n");
  machine_.write("root_keys", "ssh-ed25519 AAAA root@laptop\n");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(host::install_as_root(program_, "agents", std::nullopt, places_));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.starts_with("user agents created\n")) << out;
  EXPECT_EQ("ssh-ed25519 AAAA root@laptop\n", upkeep_test::read(user_home / ".ssh" / "authorized_keys"));
  Lines lines = runner.lines();
  // Root creates the .ssh folder, so it must be handed to the user and closed to others before the
  // keys are of use.
  for (const std::string& line : Lines{"useradd -m -s /bin/bash agents",
                                  "chown -R agents:agents " + (user_home / ".ssh").string(),
                                  "chmod 700 " + (user_home / ".ssh").string()}) {
    EXPECT_TRUE(contains(lines, line)) << line;
  }
  EXPECT_EQ("up", runner.calls.back().args.back()) << "no --tz when none was given";
}

TEST_F(HostTest, AsRootFailuresNameTheUser) {
  machine_.write("passwd", "agents:x:1001:1001::/home/agents:/bin/bash\n");
  struct Case {
    RootMachine machine;
    const char* error;
  };
  // Each case breaks one step, and the steps before it succeed: creating the user, enabling
  // linger, then the run itself. Fields left out keep their defaults, so user_exists is false in
  // the first.
  Case cases[] = {
      {{.useradd = 1}, "could not create user agents"},
      {{.user_exists = true, .loginctl = 1}, "could not enable linger for agents"},
      {{.user_exists = true, .runuser = 1}, "`voro host up` as agents failed"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.error);
    FakeRunner runner([&](const runner::Command& cmd) { return c.machine.answer(cmd); });
    testing::internal::CaptureStdout();
    Status status = host::install_as_root(program_, "agents", std::nullopt, places_);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(status);
    EXPECT_EQ(c.error, status.error().text());
  }
  // In the runuser case a copy had already been made, so this shows that it is removed on failure
  // as well.
  EXPECT_TRUE(fs::is_empty(places_.temp_dir)) << "no copy is left behind";
}

TEST_F(HostTest, DownTurnsTheServiceOff) {
  {
    FakeRunner runner;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(host::host(program_, "down", std::nullopt, std::nullopt, places_));
    EXPECT_EQ("service stopped; running agents keep going until they finish\n", testing::internal::GetCapturedStdout());
    // Stopping and disabling are a single command, so no separate stop is expected.
    EXPECT_EQ((Lines{"systemctl --user disable --now voro.service"}), runner.lines());
  }
  FakeRunner refusing([](const runner::Command&) { return exited(1, "Unit voro.service not loaded.\n"); });
  Status status = host::host(program_, "down", std::nullopt, std::nullopt, places_);
  ASSERT_FALSE(status);
  EXPECT_EQ("systemctl --user disable failed: Unit voro.service not loaded.", status.error().text());
}

TEST_F(HostTest, StatusShowsFiveLinesEvenWithoutSystemd) {
  // No command can be started, yet status must still succeed and print its five lines.
  FakeRunner runner([](const runner::Command&) -> Result<runner::Finished> { return Error("No such file or directory"); });
  // A hostname made of blanks counts as none, hence "this machine" below. Linger is read from its
  // marker file, so it shows as on even without loginctl.
  machine_.write("hostname", "  \n");
  machine_.write("linger/tester", "");
  testing::internal::CaptureStdout();
  // Leaving out the action means status.
  ASSERT_TRUE(host::host(program_, std::nullopt, std::nullopt, std::nullopt, places_));
  EXPECT_EQ("machine   this machine\n"
            "service   absent (not installed)\n"
            "linger    on: starts at boot\n"
            "version   1000099 (protocol 66)\n"
            "socket    " + (home_.path() / "vorod.sock").string() + "\n",
            testing::internal::GetCapturedStdout());
}

TEST_F(HostTest, ActionsAreCheckedBeforeAnythingRuns) {
  FakeRunner runner;
  struct Case {
    const char* action;
    std::optional<std::string> tz;
    const char* error;
  };
  // The zone is checked before the install begins, and action names are case sensitive, so "UP" is
  // as unknown as "restart".
  const Case cases[] = {
      {"up", "Mars/Olympus", "invalid time zone: Mars/Olympus"},
      {"restart", std::nullopt, "unknown action: restart (use up, down, status or invite)"},
      {"UP", std::nullopt, "unknown action: UP (use up, down, status or invite)"},
  };
  for (const Case& c : cases) {
    Status status = host::host(program_, c.action, std::nullopt, c.tz, places_);
    ASSERT_FALSE(status) << c.action;
    EXPECT_EQ(c.error, status.error().text());
  }
  EXPECT_TRUE(runner.calls.empty());
}

TEST_F(HostTest, WaitsForTheServiceSocketUntilItAnswers) {
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string socket_path = paths::socket_path().string();
  // copy() adds no terminator; the zeroed addr supplies it.
  socket_path.copy(addr.sun_path, socket_path.size());
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  // Nothing ever calls accept: a connection to a listening socket succeeds as soon as it is
  // queued.
  ASSERT_EQ(0, ::listen(listener, 4));
  // 500 tries with 10 ms between them would last about 5 seconds, so finishing in under 2 shows
  // that the wait ended because the socket answered.
  places_.tries = 500;
  places_.pause = std::chrono::milliseconds(10);
  auto start = std::chrono::steady_clock::now();
  host::wait_for_service_socket(places_);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ::close(listener);
}

}  // namespace
