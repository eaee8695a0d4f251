#include "cli/daemon/runtime/log.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

TEST(DaemonLog, LineHasSecondsAndThreeDigitMilliseconds) {
  struct Case {
    std::uint64_t ms;
    const char* line;
  };
  const Case cases[] = {
      {1700000000045, "[1700000000.045] hello\n"},
      {1700000000500, "[1700000000.500] hello\n"},
      {1700000000007, "[1700000000.007] hello\n"},
      {0, "[0.000] hello\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line, vorod::log_line(c.ms, "hello"));
}

TEST(DaemonLog, WritesOneLineToStandardError) {
  testing::internal::CaptureStderr();
  vorod::log("voro daemon 1.0.0 (pid 1) at /tmp/x.sock");
  std::string out = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ('[', out.front());
  EXPECT_NE(std::string::npos, out.find("] voro daemon 1.0.0 (pid 1) at /tmp/x.sock\n"));
}

}  // namespace

namespace {

// Points standard error at `path` for the test's life.
class StderrTo {
 public:
  explicit StderrTo(const char* path) : saved_(::dup(STDERR_FILENO)) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrTo() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(DaemonLog, AFullDiskDropsLinesAndSaysSoOnceWritingWorksAgain) {
  {
    StderrTo full("/dev/full");
    vorod::log("first");
    vorod::log("second");
  }
  EXPECT_EQ(2u, vorod::dropped_lines());
  testing::internal::CaptureStderr();
  vorod::log("third");
  vorod::log("fourth");
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, out.find("] 2 log lines were lost: the log could not be written\n"));
  EXPECT_NE(std::string::npos, out.find("] third\n"));
  EXPECT_EQ(std::string::npos, out.find("first"));
  EXPECT_EQ(3, std::count(out.begin(), out.end(), '\n'));  // the note once, then both lines
  EXPECT_EQ(0u, vorod::dropped_lines());
}

// A disk that takes only the start of a line (a file size limit stands in
// for it, in a child of its own): once there is room the cut line is ended
// and every line after it starts on a line of its own.
TEST(DaemonLog, ALineTheDiskCutShortDoesNotRunIntoTheNext) {
  test_support::TempDir dir;
  const std::filesystem::path file = dir.write("vorod.log", "");
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ::dup2(fd, STDERR_FILENO);
    rlimit small{30, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &small);
    vorod::log("a line longer than the room that is left");
    rlimit room{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &room);
    vorod::log("after");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  const std::string out = dir.read("vorod.log");
  ASSERT_EQ(30u, out.find('\n')) << out;
  std::istringstream lines(out.substr(31));
  std::string line;
  std::vector<std::string> rest;
  while (std::getline(lines, line)) rest.push_back(line.substr(line.find("] ") + 2));
  EXPECT_EQ((std::vector<std::string>{"1 log line was lost: the log could not be written", "after"}), rest) << out;
}

}  // namespace
