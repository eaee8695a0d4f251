// The SSH side of a fleet machine with the real OpenSSH: a daemon adds the
// lab's sshd as a machine, its keeper learns the remote socket and keeps a
// real `ssh -L` tunnel, finds no Voro there, reports the tunnel's end when
// its ssh is killed, and an install sends the built program with the real
// scp before `host up` meets a machine without systemd. Needs root (the
// lab's sshd); skipped otherwise.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/tests/voro_run.h"
#include "core/machines/list.h"
#include "core/paths.h"
#include "tests/support/daemon_launcher.h"
#include "tests/support/sshd_lab.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

std::optional<pid_t> tunnel_pid(const std::string& id) {
  std::ifstream in(paths::voro_home() / "machines" / (id + ".pid"));
  pid_t pid = 0;
  if (in >> pid && pid > 0) return pid;
  return std::nullopt;
}

std::string listed() { return voro_run::run({"machines"}).out; }

TEST(MachinesSshLab, TunnelNotInstalledDroppedAndAnInstallUpToTheService) {
  test_support::become_terminal_user();  // only the user touches the fleet
  if (std::optional<std::string> why = test_support::sshd_lab_unavailable()) GTEST_SKIP() << *why;
  Result<std::unique_ptr<test_support::SshdLab>> lab = test_support::SshdLab::start({"127.0.0.1", 2241, ""});
  ASSERT_TRUE(lab) << lab.error().text();
  test_support::TempHome home;
  test_support::TempDir builds("voro-builds");
  fs::create_directories(builds.path() / "x86_64");
  fs::copy_file(VORO_BINARY, builds.path() / "x86_64" / "voro");
  Result<test_support::DaemonLauncher> daemon = test_support::DaemonLauncher::start(
      VORO_BINARY, std::chrono::seconds(20),
      {{"PATH", (*lab)->bin().string() + ":" + std::getenv("PATH")}, {"VORO_LINUX_DIR", builds.path().string()}});
  ASSERT_TRUE(daemon) << daemon.error().text();
  struct Guard {
    ~Guard() {
      if (std::optional<pid_t> pid = tunnel_pid("127-0-0-1")) ::kill(*pid, SIGKILL);
    }
  } guard;

  voro_run::Ran added = voro_run::run({"machines", "add", "vtest@127.0.0.1"});
  ASSERT_EQ(added.code, 0) << added.err;
  std::string list;
  ASSERT_TRUE(test_support::wait_until([&] { return (list = listed()).find("Voro not installed") != std::string::npos; },
                                       test_support::kPatience))
      << list << daemon->log();
  EXPECT_EQ(list, "127-0-0-1        vtest@127.0.0.1          SSH         "
                  "Voro not installed: `voro machines install 127-0-0-1`\n");
  const std::vector<machines::Machine> saved = machines::load_machines();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].remote_socket, ((*lab)->home() / ".voro" / "vorod.sock").string());

  const std::optional<pid_t> ssh = tunnel_pid("127-0-0-1");
  ASSERT_TRUE(ssh);
  ::kill(*ssh, SIGKILL);
  ASSERT_TRUE(test_support::wait_until([&] { return (list = listed()).find("offline for") != std::string::npos; },
                                       test_support::kPatience))
      << list;
  EXPECT_NE(list.find("SSH         offline for 0s: the SSH connection dropped"), std::string::npos) << list;

  voro_run::Ran install = voro_run::run({"machines", "install", "127-0-0-1"});
  EXPECT_EQ(install.code, 1);
  const std::string mb = std::to_string(fs::file_size(VORO_BINARY) / 1000000);
  // The probe may be over before the first look, a tenth of a second in.
  EXPECT_NE(install.out.find("Sending Voro (" + mb + " MB)…\nInstalling the service…\n"), std::string::npos)
      << install.out << install.err;
  // No systemd runs here: `host up` itself says so, through ssh.
  EXPECT_TRUE(install.err.starts_with("voro: The installation failed: voro: systemctl --user restart failed")) << install.err;
  EXPECT_FALSE(fs::exists((*lab)->home() / ".voro-install"));  // removed whatever host up said

  voro_run::Ran removed = voro_run::run({"machines", "rm", "127-0-0-1"});
  EXPECT_EQ(removed.code, 0);
  EXPECT_TRUE(test_support::wait_until([&] {
    std::optional<pid_t> pid = tunnel_pid("127-0-0-1");
    return !pid && !fs::exists(paths::remote_machine("127-0-0-1"));
  }, test_support::kPatience));
}

}  // namespace
