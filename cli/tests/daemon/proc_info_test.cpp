/*
 * Checks what the daemon reads about a process: parent, group, session, terminal, session markers
 * and executable. The test's own process serves where the expected values can be asked from the
 * system; otherwise a forked child is put into a known state, and the test waits for that state
 * before it reads.
 */
#include "cli/daemon/proc_info.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "cli/tests/daemon/child.h"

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
  // The name holds ")", blanks and digits, so a parser that stops at the first parenthesis would
  // read the wrong fields.
  Child child([](const Report& r) {
    ::setsid();
    ::prctl(PR_SET_NAME, "x) (y 1 2 3", 0, 0, 0);
    // Sent after the new session and name are set; the parent's receive() depends on that order.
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
  // Until execve succeeds the child still shows the test's environment, so this polls for up to 5
  // seconds.
  for (int i = 0; i < 500 && !(env && env->session_id); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    env = procs::session_env(child.pid());
  }
  ASSERT_TRUE(env);
  EXPECT_EQ("abc", env->session_id);
  EXPECT_EQ("/s.sock", env->socket);
  EXPECT_FALSE(procs::session_env(0));
}

TEST(ProcInfo, ExeOfThisProcess) {
  EXPECT_EQ(std::filesystem::read_symlink("/proc/self/exe").string(), procs::exe_path(::getpid()));
  EXPECT_FALSE(procs::root_sshd_exe(::getpid()));
}

TEST(ProcInfo, TerminalRoots) {
  EXPECT_TRUE(procs::is_terminal_root("/Applications/iTerm.app/Contents/MacOS/iTerm2"));
  EXPECT_TRUE(procs::is_terminal_root("/usr/local/bin/zellij"));
  // The last path component decides, and here it is "..".
  EXPECT_FALSE(procs::is_terminal_root("/usr/local/bin/zellij/.."));
  EXPECT_FALSE(procs::is_terminal_root("/Applications/x.app/Contents/Resources/tool"));
  EXPECT_FALSE(procs::is_terminal_root("/usr/bin/bash"));
}

}  // namespace
