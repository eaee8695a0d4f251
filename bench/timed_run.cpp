/*
 * Starts a child with its output on a pipe, reads that pipe to the end, reaps the child, and
 * reports the time from just before the spawn to just after the reap. The statistics sort their
 * own copy of the samples, so the caller's vector keeps its order.
 */
#include "bench/timed_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace timed_run {

using harness::Clock;

Result<Run> run_once(const std::vector<std::string>& argv, const std::string* input) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Error(std::string("pipe: ") + std::strerror(errno));
  int in[2] = {-1, -1};
  if (input) {
    if (::pipe2(in, O_CLOEXEC) != 0) return Error(std::string("pipe: ") + std::strerror(errno));
    // Small enough for the pipe's buffer, so it is all there before the start.
    (void)!::write(in[1], input->data(), input->size());
    ::close(in[1]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) {
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  Run run;
  const Clock::time_point start = Clock::now();
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // With the child started, the parent drops its copies of the pipe ends; were out[1] still open
  // here, the read loop below would never reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (input) ::close(in[0]);
  // posix_spawnp returns its error number, so the message is made from rc and not from errno.
  if (rc != 0) {
    ::close(out[0]);
    return Error("starting " + argv[0] + ": " + std::strerror(rc));
  }
  char buf[65536];
  // Drained before the wait: a child that writes more than the pipe holds blocks until it is read,
  // so waiting first could hang.
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  run.took = Clock::now() - start;
  if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
    return Error(argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + " failed (status " +
                 std::to_string(run.status) + ")");
  }
  return run;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // For 1, 2, 3, 4 mid is 2, and the result is (2 + 3) / 2 = 2.5.
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // With four values, q = 0.5 picks index 2, and q = 1 gives 4, which the min brings back to 3.
  return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
}

}  // namespace timed_run
