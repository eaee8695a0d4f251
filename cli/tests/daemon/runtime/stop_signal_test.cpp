/*
 * Checks how the daemon answers signals: hang-up and broken pipe pass without effect, while
 * terminate and interrupt just set the flag that stop_requested() reads. Children need a further
 * step, since an ignored signal stays ignored across exec.
 */
#include "cli/daemon/runtime/stop_signal.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "cli/tests/daemon/child.h"

namespace {

using test_child::Child;
using test_child::Report;

TEST(StopSignal, HangUpAndBrokenPipeAreIgnored) {
  vorod::install_signal_handlers();
  ASSERT_EQ(0, ::raise(SIGHUP));
  ASSERT_EQ(0, ::raise(SIGPIPE));
  EXPECT_FALSE(vorod::stop_requested());
}

TEST(StopSignal, TermOnlySetsTheFlag) {
  vorod::install_signal_handlers();
  ASSERT_EQ(0, ::raise(SIGTERM));
  EXPECT_TRUE(vorod::stop_requested());
}

TEST(StopSignal, InterruptOnlySetsTheFlag) {
  vorod::install_signal_handlers();
  ASSERT_EQ(0, ::raise(SIGINT));
  EXPECT_TRUE(vorod::stop_requested());
}

// The status of a shell, started from a daemon-like process, that sends
// itself SIGPIPE.
int shell_sending_itself_sigpipe(bool reset) {
  Child child([reset](const Report&) {
    vorod::install_signal_handlers();
    if (reset) vorod::reset_child_signals();
    ::execl("/bin/sh", "sh", "-c", "kill -PIPE $$; exit 3", static_cast<char*>(nullptr));
    // Reached only when execl fails.
    return 127;
  });
  return child.wait();
}

TEST(StopSignal, ChildrenGetTheDefaultsBack) {
  // Still ignoring SIGPIPE, the shell survives its own kill and goes on to exit 3; after the reset
  // the signal ends it first.
  int ignored = shell_sending_itself_sigpipe(false);
  EXPECT_TRUE(WIFEXITED(ignored)) << "an inherited ignore outlives exec";
  int reset = shell_sending_itself_sigpipe(true);
  ASSERT_TRUE(WIFSIGNALED(reset));
  EXPECT_EQ(SIGPIPE, WTERMSIG(reset));
}

}  // namespace
