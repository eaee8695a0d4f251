// `voro machines` against a real daemon whose ssh is a stand-in on its PATH:
// the empty list, an add and its line once the keeper found no Voro there,
// the refused duplicates and destinations, an install that ends on a
// missing build, and a removal.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/tests/voro_run.h"
#include "core/machines/list.h"
#include "core/paths.h"
#include "tests/support/daemon_launcher.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFakeSsh = R"(#!/bin/sh
for last; do :; done
case " $* " in
  *" -N "*)
    for a; do case "$a" in *.sock:*) local_end="${a%%:*}";; esac; done
    : > "$local_end"
    exec sleep 1000
    ;;
esac
case "$last" in
  "uname -m; id -u;"*) printf 'riscv64\n1000\nsystemd\n'; exit 0 ;;
  *uname*) printf '/home/vtest\nx86_64\n'; exit 0 ;;
  "test -S "*) exit 1 ;;
esac
exit 0
)";

// Ends the tunnels' stand-ins the keepers recorded, also when a test fails.
struct TunnelGuard {
  ~TunnelGuard() {
    std::error_code ec;
    for (fs::directory_iterator it(paths::voro_home() / "machines", ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".pid") continue;
      std::ifstream in(it->path());
      pid_t pid = 0;
      if (in >> pid && pid > 0) ::kill(pid, SIGKILL);
    }
  }
};

TEST(MachinesLive, AddListRefuseInstallRemove) {
  test_support::become_terminal_user();  // only the user touches the fleet
  test_support::TempHome home;
  test_support::TempDir bin("voro-fake-ssh");
  std::ofstream(bin.path() / "ssh") << kFakeSsh;
  fs::permissions(bin.path() / "ssh", fs::perms::owner_all);
  test_support::TempDir builds("voro-builds");  // holds no build for riscv64
  Result<test_support::DaemonLauncher> daemon = test_support::DaemonLauncher::start(
      VORO_BINARY, std::chrono::seconds(20),
      {{"PATH", bin.path().string() + ":" + std::getenv("PATH")}, {"VORO_LINUX_DIR", builds.path().string()}});
  ASSERT_TRUE(daemon) << daemon.error().text();
  TunnelGuard guard;

  voro_run::Ran empty = voro_run::run({"machines"});
  EXPECT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, "no machines in the fleet; `voro machines add user@address` adds one\n");

  voro_run::Ran added = voro_run::run({"machines", "add", "vtest@10.77.0.2", "--name", "vm-b"});
  EXPECT_EQ(added.code, 0) << added.err;
  EXPECT_EQ(added.out, "vm-b added; `voro machines` shows the connection\n");

  std::string listed;
  EXPECT_TRUE(test_support::wait_until([&] {
    listed = voro_run::run({"machines", "list"}).out;
    return listed.find("Voro not installed") != std::string::npos;
  }, test_support::kPatience)) << listed;
  EXPECT_EQ(listed, "10-77-0-2        vtest@10.77.0.2          SSH         "
                    "Voro not installed: `voro machines install 10-77-0-2`\n");

  voro_run::Ran twice = voro_run::run({"machines", "add", "vtest@10.77.0.2"});
  EXPECT_EQ(twice.code, 1);
  EXPECT_EQ(twice.err, "voro: vtest@10.77.0.2 is already in the fleet.\n");
  voro_run::Ran option = voro_run::run({"machines", "add", "--", "-oProxyCommand=x"});
  EXPECT_EQ(option.code, 1);
  EXPECT_EQ(option.err, "voro: Invalid SSH destination: use a name from ~/.ssh/config or user@address.\n");
  EXPECT_EQ(machines::load_machines().size(), 1u);

  voro_run::Ran install = voro_run::run({"machines", "install", "vm-b"});
  EXPECT_EQ(install.code, 1);
  // The failure comes before the first look, half a second in.
  EXPECT_TRUE(install.out.ends_with("no answer: The installation failed: this Voro does not ship the Linux build for "
                                    "riscv64\n")) << install.out;
  EXPECT_EQ(install.err, "voro: The installation failed: this Voro does not ship the Linux build for riscv64\n");

  voro_run::Ran unknown = voro_run::run({"machines", "install", "nope"});
  EXPECT_EQ(unknown.err, "voro: no machine nope\n");

  voro_run::Ran removed = voro_run::run({"machines", "rm", "vm-b"});
  EXPECT_EQ(removed.out, "10-77-0-2 left the fleet; Voro stays installed there\n");
  EXPECT_TRUE(test_support::wait_until([] { return machines::load_machines().empty(); }, test_support::kPatience));
  EXPECT_TRUE(test_support::wait_until([] { return !fs::exists(paths::remote_machine("10-77-0-2")); },
                                       test_support::kPatience));
  EXPECT_EQ(voro_run::run({"machines"}).out, empty.out);
}

}  // namespace
