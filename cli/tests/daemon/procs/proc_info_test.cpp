/*
 * Compares what is read about a process with facts the test knows already, either from system
 * calls on itself or from the way it prepared a forked child. Fork and exec take time, so each
 * child is first awaited, by a message or by polling its name or environment, and read afterwards.
 * The harder cases are program names that look like part of the stat line and environments with
 * repeated or incomplete markers.
 */
#include "cli/daemon/procs/proc_info.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/daemon/child.h"
#include "tests/support/temp_home.h"

namespace {

using test_child::Child;
using test_child::Report;

TEST(ProcInfo, StatFieldsOfThisProcess) {
  auto st = procs::stat_info(::getpid());
  ASSERT_TRUE(st);
  EXPECT_EQ(::getppid(), st->ppid);
  EXPECT_EQ(::getpgrp(), st->pgrp);
  EXPECT_EQ(::getsid(0), st->session);
  EXPECT_FALSE(procs::stat_info(0));
}

TEST(ProcInfo, CommandNameWithBlanksAndParentheses) {
  // The stat line puts the name in parentheses before the numbers. With this name, cutting at the
  // first ")" would take pieces of the name for the parent and session.
  Child child([](const Report& r) {
    ::setsid();
    ::prctl(PR_SET_NAME, "x) (y 1 2 3", 0, 0, 0);
    // The message tells the parent that both calls above are done; reading earlier could show the
    // old name and session.
    r.send(1);
    return test_child::park();
  });
  ASSERT_TRUE(child.receive());
  auto st = procs::stat_info(child.pid());
  ASSERT_TRUE(st);
  EXPECT_EQ(::getpid(), st->ppid);
  EXPECT_EQ(child.pid(), st->session);
  EXPECT_FALSE(st->has_tty()) << "a new session has no terminal";
}

TEST(ProcInfo, SessionMarkersOfAnotherProcess) {
  Child child([](const Report&) {
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
    char* envp[] = {const_cast<char*>("A=1"), const_cast<char*>("VORO_SESSION_ID=abc"),
                    const_cast<char*>("VORO_SOCKET=/s.sock"), nullptr};
    ::execve("/bin/sleep", argv, envp);
    return 127;
  });
  std::optional<procs::SessionEnv> env;
  // Reads may land before the exec, when the markers are not there yet, hence the retries: 500
  // times 10 ms.
  for (int i = 0; i < 500 && !(env && env->session_id); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    env = procs::session_env(child.pid());
  }
  ASSERT_TRUE(env);
  EXPECT_EQ("abc", env->session_id);
  EXPECT_EQ("/s.sock", env->socket);
  EXPECT_FALSE(procs::session_env(0));
}

TEST(ProcInfo, AProgramNamedWithAParenthesisIsReadWithItsRealParentGroupAndSession) {
  test_support::TempDir dir;
  // On exec the kernel names a process after its file, so a copy of sleep with this file name gets
  // the awkward name without prctl.
  const std::filesystem::path copy = dir.path() / "a) b";
  std::filesystem::copy_file("/bin/sleep", copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  const std::string program = copy.string();
  Child child([&program](const Report&) {
    ::setpgid(0, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("60"), nullptr};
    ::execv(program.c_str(), argv);
    return 127;
  });
  // Wait until the child runs the copy (its name is then "a) b").
  std::string comm;
  for (int i = 0; i < 500 && comm != "a) b\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in("/proc/" + std::to_string(child.pid()) + "/comm");
    std::getline(in, comm);
    // getline drops the newline that ends the comm file; it is put back to match the compared
    // text.
    comm += "\n";
  }
  ASSERT_EQ("a) b\n", comm);
  auto st = procs::stat_info(child.pid());
  ASSERT_TRUE(st);
  EXPECT_EQ(::getpid(), st->ppid);
  // The child made its own group before the exec but stayed in the test's session, so the two
  // values must differ in origin.
  EXPECT_EQ(child.pid(), st->pgrp);
  EXPECT_EQ(::getsid(0), st->session);
}

TEST(ProcInfo, TheFirstSessionMarkerWinsAndASocketAloneIsNoSession) {
  const auto markers_of = [](std::vector<const char*> env) {
    // execve expects the list to end with a null pointer.
    env.push_back(nullptr);
    Child child([&env](const Report&) {
      char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
      ::execve("/bin/sleep", argv, const_cast<char**>(env.data()));
      return 127;
    });
    // The environment is the new program's once its name is "sleep".
    std::string comm;
    // Waiting for a session id, as the test above does, would run to the limit for the case that
    // has none, so the name is awaited instead.
    for (int i = 0; i < 500 && comm != "sleep"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream in("/proc/" + std::to_string(child.pid()) + "/comm");
      std::getline(in, comm);
    }
    // The result is built before `child` goes out of scope, so the process is still there to be
    // read.
    return procs::session_env(child.pid());
  };
  std::optional<procs::SessionEnv> two =
      markers_of({"VORO_SESSION_ID=first", "VORO_SOCKET=/a.sock", "VORO_SESSION_ID=second", "VORO_SOCKET=/b.sock"});
  ASSERT_TRUE(two);
  EXPECT_EQ("first", two->session_id);
  EXPECT_EQ("/a.sock", two->socket);
  // A socket without a session id gives no result at all, not one with an empty id.
  EXPECT_FALSE(markers_of({"VORO_SOCKET=/a.sock"}));
}

TEST(ProcInfo, ExeOfThisProcess) {
  EXPECT_EQ(std::filesystem::read_symlink("/proc/self/exe").string(), procs::exe_path(::getpid()));
  EXPECT_FALSE(procs::root_sshd_exe(::getpid()));
}

TEST(ProcInfo, TerminalRoots) {
  EXPECT_TRUE(procs::is_terminal_root("/Applications/iTerm.app/Contents/MacOS/iTerm2"));
  EXPECT_TRUE(procs::is_terminal_root("/usr/local/bin/zellij"));
  EXPECT_FALSE(procs::is_terminal_root("/usr/local/bin/zellij/.."));
  EXPECT_FALSE(procs::is_terminal_root("/Applications/x.app/Contents/Resources/tool"));
  EXPECT_FALSE(procs::is_terminal_root("/usr/bin/bash"));
}

}  // namespace
