// curl's standard error drained on its own thread while the caller reads
// standard output: a child writing 100 KB to each blocks on neither.
#include "cli/daemon/services/curl_errors.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/runner.h"

namespace {

std::string read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

TEST(CurlErrors, BothStreamsOfALoudChildArriveWhole) {
  int err[2];
  ASSERT_EQ(0, ::pipe2(err, O_CLOEXEC));
  // Interleaved, so that a reader of only one stream would leave the child
  // stuck on the other's full pipe.
  runner::Command command{"/bin/sh",
                          {"-c", "i=0; while [ $i -lt 100 ]; do head -c 1000 /dev/zero | tr '\\0' e >&2; "
                                 "head -c 1000 /dev/zero | tr '\\0' o; i=$((i+1)); done"}};
  runner::SpawnOptions options;
  options.out = runner::Stdio::Pipe;
  options.err_fd = err[1];
  Result<runner::Child> child = runner::spawn(command, options);
  ::close(err[1]);
  ASSERT_TRUE(child) << child.error().text();
  auto errors = std::async(std::launch::async, [fd = err[0]] { return services::read_error_output(fd); });
  const int out = child->take_stdout();
  const std::string output = read_to_end(out);
  ::close(out);
  const std::string error_text = errors.get();
  const int status = child->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(std::string(100000, 'o'), output);
  EXPECT_EQ(std::string(100000, 'e'), error_text);
}

TEST(CurlErrors, AnAbsentPipeGivesNothing) { EXPECT_EQ("", services::read_error_output(-1)); }

}  // namespace
