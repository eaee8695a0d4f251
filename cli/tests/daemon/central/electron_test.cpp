#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/daemon/central/electron.h"
#include "cli/daemon/procs/procfs.h"
#include "tests/support/wait.h"

namespace {

// A child that waits to be told to end, reaped by the destructor.
struct Child {
  pid_t pid = ::fork();
  Child() {
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~Child() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(central_electron, AppAliveOnlyForTheSameLiveProcess) {
  Child child;
  ASSERT_GT(child.pid, 0);
  const auto started = procs::start_time(child.pid);
  ASSERT_TRUE(started);
  EXPECT_TRUE(electron::app_alive(child.pid, *started));
  // The pid now names another process: a different start time.
  EXPECT_FALSE(electron::app_alive(child.pid, *started + 1));
  EXPECT_FALSE(electron::app_alive(0, *started));
  EXPECT_FALSE(electron::app_alive(-1, *started));

  // Ended but not reaped: a zombie, whose start time still matches.
  ASSERT_EQ(0, ::kill(child.pid, SIGKILL));
  ASSERT_TRUE(test_support::wait_until([&] {
    const auto fields = procs::stat_fields(child.pid);
    return fields && !fields->empty() && (*fields)[0] == "Z";
  }));
  EXPECT_EQ(started, procs::start_time(child.pid));
  EXPECT_FALSE(electron::app_alive(child.pid, *started));
}

}  // namespace
