// The real voro program: which stream each text goes to and the exit status.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/build_info.h"

namespace {

// Runs the built program as a child process and checks its two output streams and its exit status.
// run_voro forks, ties each stream to a pipe of its own, reads both until they close and then
// reaps the child. A test passes an argument list and compares the returned Output. The status
// stays -1 when the child did not exit normally, so it cannot match an expected 0 or 2.
struct Output {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs the program with `args` and collects both outputs until it ends.
Output run_voro(const std::vector<std::string>& args) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    std::vector<char*> argv = {const_cast<char*>(VORO_BINARY)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(VORO_BINARY, argv.data());
    // Reached only when execv fails; _exit ends the forked copy without running the test program's
    // exit handlers.
    _exit(127);
  }
  // The parent must drop its write ends, or its own copies would keep the pipes open and read
  // would not report their end.
  close(out_pipe[1]);
  close(err_pipe[1]);
  Output run;
  // Polling both pipes keeps a child that fills one from blocking while the parent waits on the
  // other.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_streams = 2;
  while (open_streams > 0 && poll(fds, 2, 10000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // A negative descriptor makes poll skip this entry from now on.
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(GrammarBinary, HelpGoesToStandardOutput) {
  Output run = run_voro({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.starts_with("Voro command line: the session daemon, hooks and scripting commands\n"));
  EXPECT_EQ(run.out.find("pty-hold"), std::string::npos);
}

TEST(GrammarBinary, BareArtifactPrintsItsHelpOnStandardError) {
  Output run = run_voro({"artifact"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("Artifacts: whole pages (HTML or Markdown) in your Voro Cloud account"));
  EXPECT_NE(run.err.find("Usage: voro artifact [OPTIONS] <COMMAND>\n"), std::string::npos);
}

TEST(GrammarBinary, UsageErrorExitsWithTwo) {
  Output run = run_voro({"new", "--copies", "7"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  // The whole text is compared here, whereas expect_refused stops at the first blank line.
  EXPECT_EQ(run.err,
            "error: invalid value '7' for '--copies <COPIES>': 7 is not in 1..=6\n\n"
            "Usage: voro new [OPTIONS] [PROMPT]...\n\n"
            "For more information, try '--help'.\n");
}

TEST(GrammarBinary, VersionAfterTheGlobalOption) {
  Output run = run_voro({"-m=vps", "--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "voro " + build_info::long_version() + "\n");
  EXPECT_EQ(run.err, "");
}

}  // namespace
