/*
 * Runs real shell commands to check what a child process receives and what comes back from it.
 * runner::run starts a command, gathers its output and reports exit code, signal and timeout in
 * one result; runner::spawn returns a running child whose pipes the test handles itself. The tests
 * cover environment, descriptors, time limits and standard error, and one replaces the runner with
 * a fake for the length of a scope.
 */
#include "core/runner.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

using namespace std::chrono_literals;

namespace {

TEST(Runner, CollectsOutputWithExactlyTheGivenEnvironmentAndFolder) {
  test_support::TempDir dir;
  // HOME is not in the given environment and must print as empty, which shows that nothing is
  // inherited from the test's own. Of the two values for A the later one wins.
  runner::Command cmd{"sh", {"-c", "pwd; echo \"$A|$HOME\"; exit 7"}};
  cmd.cwd = dir.path();
  cmd.env = runner::Env{{"PATH", "/usr/bin:/bin"}, {"A", "one"}, {"A", "two"}};
  auto done = runner::run(cmd);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->out, dir.path().string() + "\ntwo|\n");
  EXPECT_EQ(done->code, 7);
  EXPECT_FALSE(done->signal);
  EXPECT_FALSE(done->timed_out);
}

TEST(Runner, FindsProgramsOnThePathOfTheGivenEnvironment) {
  runner::Command cmd{"sh", {"-c", "true"}};
  // The lookup uses the command's PATH, not the test's, where sh would be found. A failed start is
  // an error, not a Finished with an exit code.
  cmd.env = runner::Env{{"PATH", "/nowhere"}};
  auto done = runner::run(cmd);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "No such file or directory");
}

TEST(Runner, KillsAProgramThatRunsPastItsLimit) {
  // exec puts sleep in the shell's place, so the process that is killed is the one that would run
  // for 30 s. What it printed before the kill must survive.
  runner::Command cmd{"/bin/sh", {"-c", "echo started; exec sleep 30"}};
  cmd.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  auto done = runner::run(cmd);
  ASSERT_TRUE(done);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(done->timed_out);
  EXPECT_EQ(done->signal, SIGKILL);
  EXPECT_EQ(done->out, "started\n");
}

TEST(Runner, ChildrenInheritNoStrayDescriptor) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
  // 0 to 2 are the standard streams, which a child has anyway, so a lower number would prove
  // nothing.
  ASSERT_GE(leaked, 3);
  auto done = runner::run({"/bin/sh", {"-c", "ls /proc/$$/fd"}});
  ::close(leaked);
  ASSERT_TRUE(done);
  // The line breaks on both sides keep a 3 from matching inside 13.
  EXPECT_EQ(done->out.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << done->out;
}

TEST(Runner, ATestCanAnswerForPrograms) {
  struct Fake : runner::Runner {
    std::vector<std::string> seen;
    Result<runner::Finished> run(const runner::Command& c) override {
      seen.push_back(c.program);
      runner::Finished f;
      f.code = 0;
      f.out = "fake";
      return f;
    }
  } fake;
  {
    // The fake answers just while this object lives. The echo after the block must reach the real
    // runner again.
    runner::ScopedRunner use(fake);
    auto done = runner::run({"git", {"status"}});
    ASSERT_TRUE(done);
    EXPECT_EQ(done->out, "fake");
  }
  EXPECT_EQ(fake.seen, std::vector<std::string>{"git"});
  EXPECT_EQ(runner::run({"/bin/echo", {"real"}})->out, "real\n");
}

}  // namespace

namespace {

TEST(Runner, KeepsTheLastPartOfStandardErrorApartFromTheOutput) {
  // 40 KiB of error text, then a last line: only the last 16 KiB stay.
  runner::Command cmd{"/bin/sh", {"-c", "echo out; head -c 40960 /dev/zero | tr '\\0' e >&2; echo last >&2; exit 2"}};
  auto done = runner::run(cmd);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->out, "out\n");
  EXPECT_EQ(done->code, 2);
  EXPECT_EQ(done->err.size(), 16u * 1024);
  EXPECT_TRUE(done->err.ends_with("eeelast\n"));
}

TEST(Runner, DoesNotWaitForAProcessLeftHoldingStandardError) {
  // The background sleep keeps the error pipe open after the shell ends.
  runner::Command cmd{"/bin/sh", {"-c", "echo oops >&2; (exec sleep 4 >/dev/null &); echo done"}};
  // The limit lies well above the 4 s sleep, and the check below it at 3 s. A runner that waited
  // for the error pipe to close would take about 4 s and fail that check without a timeout.
  cmd.timeout = 10s;
  auto start = std::chrono::steady_clock::now();
  auto done = runner::run(cmd);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_FALSE(done->timed_out);
  EXPECT_EQ(done->out, "done\n");
  EXPECT_EQ(done->err, "oops\n");
}

TEST(Runner, AChildThatQuitsWithoutReadingFailsTheWriteNotTheProcess) {
  const auto old = ::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end the test
  auto child = runner::spawn(runner::Command{"sh", {"-c", "exit 0"}}, {.in = runner::Stdio::Pipe});
  ASSERT_TRUE(child) << child.error().text();
  const int in = child->take_stdin();
  // Once the child has ended, its read end is closed, so the write must fail instead of racing
  // with the exit.
  child->wait();
  const std::string big(1 << 20, 'x');  // more than a pipe holds
  Status wrote = runner::write_stdin(in, big);
  ::close(in);
  ASSERT_FALSE(wrote);
  EXPECT_EQ(EPIPE, wrote.error().code());
  // Nothing is left pending to arrive later.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  ::signal(SIGPIPE, old);
}

TEST(Runner, PassesExtraDescriptorsAsThreeAndFourAndNothingElse) {
  int first[2], second[2];
  // The original descriptors close at exec, so the child's listing can show just the copies made
  // for it.
  ASSERT_EQ(0, ::pipe2(first, O_CLOEXEC));
  ASSERT_EQ(0, ::pipe2(second, O_CLOEXEC));
  // The second pipe's write end goes to 3 and the first's to 4: with low
  // descriptors of ours, a naive duplication would overwrite one source
  // before reading it.
  runner::SpawnOptions options{.out = runner::Stdio::Pipe};
  options.extra_fds = {second[1], first[1]};
  auto child = runner::spawn(runner::Command{"/bin/sh", {"-c", "printf two >&3; printf one >&4; ls /proc/$$/fd"}},
                             options);
  ::close(first[1]);
  ::close(second[1]);
  // Our write ends are closed by now. If they stayed open, read_all on the read ends would never
  // see the end of the data.
  ASSERT_TRUE(child) << child.error().text();
  auto read_all = [](int fd) {
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
  };
  const std::string listed = read_all(child->take_stdout());
  EXPECT_EQ(0, child->wait());
  EXPECT_EQ("one", read_all(first[0]));
  EXPECT_EQ("two", read_all(second[0]));
  EXPECT_EQ("0\n1\n2\n3\n4\n", listed);
}

}  // namespace
