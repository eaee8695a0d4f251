// Installing over SSH as the process runner sees it: the root branch's
// commands and what the record keeps, the service command with and without
// a relay of one's own and a zone, the builds looked up by architecture, a
// machine without systemd or without a build, and a machine known only by
// key whose network is down, which never tries SSH.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/machines/install.h"
#include "cli/daemon/machines/machines.h"
#include "core/machines/list.h"
#include "core/runner.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using machines::Link;

// Answers ssh and scp as a freshly set up root login on 10.0.0.5 would.
class FakeRemote : public runner::Runner {
 public:
  // One line for each part of the probe command: `uname -m`, `id -u`, and the word systemd, which
  // is printed only where systemctl exists. User id 0 selects the root branch; the tests for a
  // plain login put 1000 there.
  std::string probe = "x86_64\n0\nsystemd\n";
  // The newline is what a command's output ends with; the stored endpoint has to come out as the
  // 64 characters alone.
  std::string key = std::string(64, 'b') + "\n";

  // Logs each command as one line joined by spaces, then answers by its last argument, which for
  // ssh is the remote command. Each one exits 0, so an install that fails here fails over what was
  // printed, not over an exit code. For scp the last argument is the destination, which matches
  // neither answer and gets empty output.
  Result<runner::Finished> run(const runner::Command& c) override {
    std::lock_guard<std::mutex> lock(mu);
    std::string line = c.program;
    for (const std::string& a : c.args) line += " " + a;
    calls.push_back(line);
    runner::Finished f;
    f.code = 0;
    const std::string& last = c.args.back();
    if (last.starts_with("uname -m")) f.out = probe;
    // Searched for anywhere in the text, because `net id` comes at the end of a command that
    // begins with `net allow`.
    if (last.find("net id") != std::string::npos) f.out = key;
    return f;
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

// Gives each test a home and a builds folder of its own, and unsets VORO_RELAY so that a relay in
// the caller's environment can't alter the service command the tests compare.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(builds_.path() / "x86_64");
    fs::create_directories(builds_.path() / "aarch64");
    std::ofstream(builds_.path() / "x86_64" / "voro") << std::string(2'500'000, 'x');
    std::ofstream(builds_.path() / "aarch64" / "voro") << "arm";
  }
  // The registry is reached through free functions and outlives the fixture, so a box left in it
  // would still be there for the next test.
  void TearDown() override { machines::unregister("box"); }

  machines::Machine box(std::string ssh) {
    machines::Machine m;
    m.id = "box";
    m.name = "box";
    m.ssh = std::move(ssh);
    // A path in root's own folder, so that the root test can see it dropped once the login changes
    // to voro.
    m.remote_socket = "/root/.voro/vorod.sock";
    (void)machines::register_machine(m);
    return m;
  }

  test_support::TempHome home_;
  test_support::TempDir builds_{"voro-builds"};
  // Must stay below builds_, whose path its initializer reads.
  test_support::ScopedEnv linux_dir_{"VORO_LINUX_DIR", builds_.path().string()};
  test_support::ScopedEnv relay_{"VORO_RELAY", std::nullopt};
  FakeRemote remote_;
  machines::StateHandle state_ = std::make_shared<vorod::DaemonState>();
};

TEST_F(Install, AsRootInstallsForTheVoroUserAndKeepsItsDestination) {
  runner::ScopedRunner scoped(remote_);
  const machines::Machine m = box("root@10.0.0.5");
  ASSERT_TRUE(machines::install(*state_, "box", m));

  // An ASSERT, since the checks below index calls[0] to calls[3].
  ASSERT_EQ(remote_.calls.size(), 4u);
  const std::string ssh = "ssh -o BatchMode=yes -o ConnectTimeout=10 -o ServerAliveInterval=15 -o ServerAliveCountMax=3 "
                          "-o StrictHostKeyChecking=accept-new ";
  EXPECT_EQ(remote_.calls[0], ssh + "root@10.0.0.5 uname -m; id -u; command -v systemctl >/dev/null && echo systemd");
  EXPECT_EQ(remote_.calls[1], "scp -q -B -o ConnectTimeout=10 -o StrictHostKeyChecking=accept-new " +
                                  (builds_.path() / "x86_64" / "voro").string() + " root@10.0.0.5:.voro-install");
  EXPECT_TRUE(remote_.calls[2].starts_with(ssh + "root@10.0.0.5 chmod +x .voro-install && ./.voro-install host up --user voro"))
      << remote_.calls[2];
  // The exit status of `host up` is put in s before the cleanup; without that, the status of `rm`
  // would hide a failed start.
  EXPECT_TRUE(remote_.calls[2].ends_with("; s=$?; rm -f .voro-install; exit $s")) << remote_.calls[2];
  EXPECT_TRUE(remote_.calls[3].starts_with(ssh + "voro@10.0.0.5 ~/.voro/bin/voro net allow '")) << remote_.calls[3];
  // The output of `net allow` is thrown away so that the key is all there is to read, and `&&`
  // keeps a refused exchange from printing one.
  EXPECT_TRUE(remote_.calls[3].ends_with("' >/dev/null && ~/.voro/bin/voro net id")) << remote_.calls[3];

  std::optional<machines::Machine> after = machines::get("box");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->ssh, "voro@10.0.0.5");
  EXPECT_EQ(after->endpoint, std::string(64, 'b'));
  EXPECT_EQ(after->arch, "x86_64");
  EXPECT_EQ(after->remote_socket, std::nullopt);
  // Read back from the saved list, to show that the new destination was stored there and not just
  // in the registry.
  std::vector<machines::Machine> saved = machines::load_machines();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].ssh, "voro@10.0.0.5");
  // After a successful install the link still shows its last step; install itself does not move it
  // on to another state.
  EXPECT_EQ(machines::link_of("box")->get_if<Link::Installing>()->step, "Exchanging keys");
}

// User id 1000 takes the branch without root. The first row lacks the systemd line and the second
// names an architecture with no build, so both end before anything is copied. The third is arm64,
// which is served from the aarch64 folder and runs to the end.
TEST_F(Install, ProbeAnswersThatEndTheInstall) {
  struct Case {
    std::string probe;
    std::string error;
    // 1 means that only the probe ran, 4 that the whole sequence did.
    std::size_t calls;
  };
  const std::vector<Case> cases = {
      {"x86_64\n1000\n", "the machine has no systemd", 1},
      {"riscv64\n1000\nsystemd\n", "this Voro does not ship the Linux build for riscv64", 1},
      {"arm64\n1000\nsystemd\n", "", 4},
  };
  for (const Case& c : cases) {
    runner::ScopedRunner scoped(remote_);
    // The same remote serves every row, so calls from the row before would spoil the count.
    remote_.calls.clear();
    remote_.probe = c.probe;
    const machines::Machine m = box("me@10.0.0.5");
    Status done = machines::install(*state_, "box", m);
    EXPECT_EQ(done ? "" : done.error().text(), c.error) << c.probe;
    EXPECT_EQ(remote_.calls.size(), c.calls) << c.probe;
    if (c.error.empty()) {
      EXPECT_NE(remote_.calls[1].find("aarch64/voro me@10.0.0.5:.voro-install"), std::string::npos);
      EXPECT_TRUE(remote_.calls[3].find(" me@10.0.0.5 ~/.voro/bin/voro net allow") != std::string::npos);
      EXPECT_EQ(machines::get("box")->arch, "arm64");  // as probed
      EXPECT_EQ(machines::get("box")->ssh, "me@10.0.0.5");
    }
  }
}

// The exchange exits 0 but prints nothing except whitespace. That has to count as no key, or the
// record would keep a blank endpoint.
TEST_F(Install, AKeyExchangeOfOnlyBlanksStoresNothing) {
  runner::ScopedRunner scoped(remote_);
  remote_.probe = "x86_64\n1000\nsystemd\n";
  remote_.key = " \n\t\n";
  const machines::Machine m = box("me@10.0.0.5");
  Status done = machines::install(*state_, "box", m);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "the machine did not say its key");
  EXPECT_EQ(machines::get("box")->endpoint, std::nullopt);
}

TEST_F(Install, AKeyOnlyMachineWithoutItsNetworkNeverTriesSsh) {
  runner::ScopedRunner scoped(remote_);
  machines::Machine m = box("");
  // Set on the copy handed to install, after box() has registered the machine without a key.
  m.endpoint = std::string(64, 'c');
  Status done = machines::install(*state_, "box", m);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().text().find("the Voro network is not running"), std::string::npos) << done.error().text();
  EXPECT_TRUE(remote_.calls.empty());
}

// Called directly rather than on a thread of its own, so the link can be read as soon as it
// returns. The same error that install returns becomes the reason of an Offline link, behind a
// fixed prefix.
TEST_F(Install, TheFailureShowsAsTheInstallationFailed) {
  runner::ScopedRunner scoped(remote_);
  remote_.probe = "x86_64\n1000\n";
  const machines::Machine m = box("me@10.0.0.5");
  machines::install_thread(machines::InstallJob{"box", m, state_});
  const Link link = *machines::link_of("box");
  ASSERT_TRUE(link.is<Link::Offline>());
  EXPECT_EQ(link.get_if<Link::Offline>()->reason, "The installation failed: the machine has no systemd");
}

// A relay goes in front of the command as an environment assignment, while root and the zone
// become options after it. The fallback is passed on only together with a relay: rows two and
// three set it to 0 and it does not appear, and an empty relay counts as none. In the last row the
// quote inside the address becomes '\'', which closes the quoted text, adds a literal quote and
// opens it again.
TEST(ServiceCommand, RelayZoneAndRoot) {
  struct Case {
    std::optional<std::string> relay, fallback, zone;
    bool root;
    std::string command;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, false, "./.voro-install host up"},
      {std::nullopt, "0", "Europe/Lisbon", true, "./.voro-install host up --user voro --tz 'Europe/Lisbon'"},
      {"", "0", std::nullopt, false, "./.voro-install host up"},
      {"http://10.77.0.1:8080", std::nullopt, std::nullopt, false,
       "VORO_RELAY='http://10.77.0.1:8080' ./.voro-install host up"},
      {"http://r/'x", "0", "UTC", false,
       "VORO_RELAY='http://r/'\\''x' VORO_RELAY_FALLBACK='0' ./.voro-install host up --tz 'UTC'"},
  };
  for (const Case& c : cases) {
    test_support::ScopedEnv relay("VORO_RELAY", c.relay);
    test_support::ScopedEnv fallback("VORO_RELAY_FALLBACK", c.fallback);
    EXPECT_EQ(machines::service_command(c.root, c.zone), c.command);
  }
  // For root the user is replaced by voro, or put in front when the destination is a bare host
  // such as vps; any other login is kept as it is.
  EXPECT_EQ(machines::key_destination("root@10.0.0.5", true), "voro@10.0.0.5");
  EXPECT_EQ(machines::key_destination("vps", true), "voro@vps");
  EXPECT_EQ(machines::key_destination("me@vps", false), "me@vps");
}

// arm64 and aarch64 are two names for one build. The x86_64 entry exists but is a directory, so
// checking for existence alone would wrongly accept it; mips has no folder at all.
TEST(LinuxBuild, MapsArchitecturesAndSkipsFolders) {
  test_support::TempDir dir;
  fs::create_directories(dir.path() / "x86_64" / "voro");  // a folder is no build
  fs::create_directories(dir.path() / "aarch64");
  std::ofstream(dir.path() / "aarch64" / "voro") << "x";
  test_support::ScopedEnv env("VORO_LINUX_DIR", dir.path().string());
  EXPECT_EQ(machines::linux_build("aarch64"), dir.path() / "aarch64" / "voro");
  EXPECT_EQ(machines::linux_build("arm64"), dir.path() / "aarch64" / "voro");
  EXPECT_EQ(machines::linux_build("x86_64"), std::nullopt);
  EXPECT_EQ(machines::linux_build("mips"), std::nullopt);
}

}  // namespace
