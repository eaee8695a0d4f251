// Stopping a leftover network node signals only a network node of this
// program, never another process that net.pid happens to name.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "cli/daemon/net/leftover.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

void write_pid(const std::string& text) {
  std::filesystem::create_directories(net::pid_path().parent_path());
  std::ofstream(net::pid_path()) << text;
}

TEST(StopLeftover, SparesAnotherProgramStartedAsNetServe) {
  test_support::TempHome home;
  // A shell that runs the script "net" with the argument "serve": its
  // arguments read "x net serve", but it is not this program.
  home.write("agent/net", "while :; do sleep 0.1; done\n");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir((home.path() / "agent").c_str()) == 0) {
      const char* argv[] = {"x", "net", "serve", nullptr};
      ::execv("/bin/sh", const_cast<char* const*>(argv));
    }
    ::_exit(127);
  }
  const std::string cmdline = "/proc/" + std::to_string(child) + "/cmdline";
  ASSERT_TRUE(test_support::wait_until([&] {
    std::ifstream in(cmdline);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.find("serve") != std::string::npos;
  }));
  write_pid(" " + std::to_string(child) + "\n");
  net::stop_leftover();
  int status = 0;
  EXPECT_EQ(0, ::waitpid(child, &status, WNOHANG)) << "still running";
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
}

// An update installs the same build again over the file the old node runs:
// the node's executable then reads "… (deleted)", and it is still ours.
TEST(StopLeftover, StopsANodeOfABuildInstalledHereAlsoWhenReplaced) {
  test_support::TempHome home;
  home.write("agent/net", "while :; do sleep 0.1; done\n");
  const std::filesystem::path build = home.path() / "versions" / "b1" / "voro";
  std::filesystem::create_directories(build.parent_path());
  std::filesystem::copy_file("/bin/sh", build);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir((home.path() / "agent").c_str()) == 0) {
      const char* argv[] = {"voro", "net", "serve", nullptr};
      ::execv(build.c_str(), const_cast<char* const*>(argv));
    }
    ::_exit(127);
  }
  ASSERT_TRUE(test_support::wait_until([&] {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == build;
  }));
  std::filesystem::copy_file("/bin/sh", build.parent_path() / "next");
  std::filesystem::rename(build.parent_path() / "next", build);
  write_pid(std::to_string(child));
  net::stop_leftover();
  int status = 0;
  const pid_t ended = ::waitpid(child, &status, WNOHANG);
  if (ended == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  EXPECT_EQ(ended, child) << "still running";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(StopLeftover, ReturnsAtOnceWithoutAUsablePid) {
  test_support::TempHome home;
  net::stop_leftover();
  for (const char* text : {"-1", "0", "abc", "", "99999999999"}) {
    write_pid(text);
    net::stop_leftover();
  }
  SUCCEED();
}

}  // namespace
