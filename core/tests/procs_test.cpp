#include "core/procs.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;

namespace {

// A child that leads its own process group and runs `body`; returns once the
// group exists.
pid_t spawn_group_leader(void (*body)()) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    setpgid(0, 0);
    (void)!write(ready[1], "r", 1);
    close(ready[1]);
    body();
    _exit(0);
  }
  close(ready[1]);
  char byte;
  (void)!read(ready[0], &byte, 1);
  close(ready[0]);
  return pid;
}

// The process is gone, or a zombie waiting for a parent that is not us.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  std::size_t close = line.rfind(')');
  return close != std::string::npos && line.compare(close + 2, 1, "Z") == 0;
}

int end_signal(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(ProcsKillGroup, KillsAGroupThatIgnoresTheHangUp) {
  // The leader and one more member ignore SIGHUP; both must end by SIGKILL.
  int member_pipe[2];
  ASSERT_EQ(0, pipe(member_pipe));
  pid_t leader = fork();
  if (leader == 0) {
    setpgid(0, 0);
    signal(SIGHUP, SIG_IGN);
    if (fork() == 0) {
      pid_t self = getpid();
      (void)!write(member_pipe[1], &self, sizeof self);
      for (;;) pause();
    }
    for (;;) pause();
  }
  close(member_pipe[1]);
  setpgid(leader, leader);
  pid_t member = 0;
  ASSERT_EQ(static_cast<ssize_t>(sizeof member), read(member_pipe[0], &member, sizeof member));
  close(member_pipe[0]);

  procs::kill_group(leader, 200ms);
  EXPECT_EQ(SIGKILL, end_signal(leader));
  for (int i = 0; i < 100 && !ended(member); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(ended(member));
}

TEST(ProcsKillGroup, AGroupThatEndsOnHangUpGetsNothingMore) {
  pid_t leader = spawn_group_leader([] { for (;;) pause(); });
  procs::kill_group(leader, 100ms);
  EXPECT_EQ(SIGHUP, end_signal(leader));
  // The follow-up finds the leader gone (reaped above) and sends nothing;
  // give it the time to run so a stray signal would show.
  std::this_thread::sleep_for(300ms);
}

TEST(ProcsKillGroup, IgnoresOurOwnGroupId) {
  // In a group of its own, so a wrong signal could only hit this child.
  pid_t child = spawn_group_leader([] {
    procs::kill_group(0, 10ms);
    std::this_thread::sleep_for(100ms);
  });
  EXPECT_EQ(0, end_signal(child));
}

TEST(ProcsResolvePath, ResolvesTheExistingPrefixAndKeepsTheRest) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "real" / "x");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  fs::path real = fs::canonical(tmp.path() / "real");
  EXPECT_EQ(real / "x" / "new" / "file", procs::resolve_path(tmp.path() / "link" / "x" / "new" / "file"));
  EXPECT_EQ(real / "x", procs::resolve_path(tmp.path() / "link" / "x"));
  EXPECT_EQ(real / "x" / "no" / ".." / "." / "y", procs::resolve_path(tmp.path() / "link" / "x" / "no" / ".." / "." / "y"));
  EXPECT_EQ(fs::path("no-such-thing/x"), procs::resolve_path("no-such-thing/x"));
}

TEST(ProcsCaptureOutput, KeepsFourMebibytesAndDrainsTheRest) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  auto out = std::make_shared<project_tools::OutputBuffer>();
  auto done = std::make_shared<Channel<std::monostate>>();
  std::thread reader(project_tools::capture_output, fds[0], out, done);
  // A writer that would block forever if the reader stopped reading.
  std::string chunk(64 * 1024, 'o');
  std::size_t written = 0;
  while (written < 5 * 1024 * 1024) {
    ssize_t n = write(fds[1], chunk.data(), chunk.size());
    ASSERT_GT(n, 0);
    written += static_cast<std::size_t>(n);
  }
  close(fds[1]);
  EXPECT_TRUE(done->recv_for(10s));
  reader.join();
  std::lock_guard<std::mutex> lock(out->mu);
  EXPECT_EQ(project_tools::kOutputLimit, out->bytes.size());
}

TEST(TextLossy, ReplacesInvalidSequencesAndTrimsTheEnd) {
  EXPECT_EQ("a\xEF\xBF\xBD" "b", text::lossy_utf8("a\xFF" "b"));
  // A surrogate's encoding is three invalid bytes; a cut sequence is one.
  EXPECT_EQ("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", text::lossy_utf8("\xED\xA0\x80"));
  EXPECT_EQ("x\xEF\xBF\xBD", text::lossy_utf8("x\xE2\x82"));
  EXPECT_EQ("\xF0\x9F\x98\x80", text::lossy_utf8("\xF0\x9F\x98\x80"));

  EXPECT_EQ("  hi", text::lossy_trim("  hi \n"));
  EXPECT_EQ("x", text::lossy_trim("x\xC2\xA0\t"));
  EXPECT_EQ("a\xEF\xBF\xBD", text::lossy_trim("a\xFF "));
  EXPECT_FALSE(text::lossy_trim(" \n\t"));
  EXPECT_FALSE(text::lossy_trim(""));
}

TEST(HostComputerName, DropsTheNumberTheSystemAdds) {
  struct Case {
    const char* raw;
    const char* name;
  };
  const Case cases[] = {
      {"Studio (2)\n", "Studio"}, {"Mac (Work)", "Mac (Work)"}, {"  ", "Mac"},
      {" (2)", "(2)"},           {"Box ()", "Box ()"},        {"Box  (12) ", "Box"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.name, host::clean_computer_name(c.raw)) << c.raw;
  EXPECT_FALSE(host::computer_name().empty());
}

}  // namespace
