#include "core/ai/helper.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "core/paths.h"
#include "core/runner.h"
#include "core/times.h"
#include "core/unique_fd.h"

namespace ai {
namespace {

using Clock = std::chrono::steady_clock;

// Writes all of `input` and closes the pipe; a helper that quits early makes
// the write fail instead of stopping the process.
void feed(UniqueFd in, std::string input) { (void)runner::write_stdin(in.get(), input); }

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return times::duration_short(static_cast<std::uint64_t>(limit.count()));
  return std::to_string(limit.count()) + "ms";
}

}  // namespace

std::optional<std::filesystem::path> helper_path() {
  // Tests name a helper built elsewhere.
  if (const char* named = std::getenv("VORO_AI_HELPER"); named != nullptr && *named != '\0') {
    std::error_code ec;
    if (std::filesystem::is_regular_file(named, ec)) return std::filesystem::path(named);
  }
  std::optional<std::filesystem::path> self = paths::process_path(::getpid());
  if (!self) return std::nullopt;
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(*self, ec);
  if (ec) real = *self;
  std::filesystem::path helper = real.parent_path() / "voro-ai";
  if (!std::filesystem::is_regular_file(helper, ec)) return std::nullopt;
  return helper;
}

Result<std::string> run_helper(const std::vector<std::string>& args, const std::string& input,
                               std::chrono::milliseconds limit) {
  std::optional<std::filesystem::path> helper = helper_path();
  if (!helper) return Error("this only works on the Mac: it depends on voro-ai, which does not exist on Linux");
  return run_helper_at(*helper, args, input, limit);
}

Result<std::string> run_helper_at(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  const std::string& input, std::chrono::milliseconds limit) {
  runner::SpawnOptions pipes;
  pipes.in = runner::Stdio::Pipe;
  pipes.out = runner::Stdio::Pipe;
  Result<runner::Child> child = runner::spawn({.program = program.string(), .args = args}, pipes);
  if (!child) return std::move(child).error().context("could not start voro-ai");
  UniqueFd in(child->take_stdin());
  UniqueFd out(child->take_stdout());
  if (in.get() < 0) return Error("no voro-ai stdin");
  if (out.get() < 0) return Error("no voro-ai stdout");
  // Nobody waits for the writer: it ends once the input is written or the
  // pipe breaks, even when a helper never reads.
  std::thread(feed, std::move(in), input).detach();
  const Clock::time_point deadline = Clock::now() + limit;
  std::string collected;
  bool late = false;
  char buffer[8192];
  // What the pipe holds now, without waiting.
  auto drain = [&] {
    for (pollfd p{out.get(), POLLIN, 0}; ::poll(&p, 1, 0) > 0; p.revents = 0) {
      ssize_t n = ::read(out.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      collected.append(buffer, std::size_t(n));
    }
  };
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      late = true;
      break;
    }
    pollfd p{out.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, int(std::min<long long>(left.count(), 100)));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      ssize_t n = ::read(out.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      collected.append(buffer, std::size_t(n));
      continue;
    }
    // A helper that has exited is done, even when a child of its own still
    // holds the pipe open.
    if (child->try_wait()) {
      drain();
      break;
    }
  }
  if (late) child->kill(SIGKILL);
  out.reset();
  child->wait();
  if (late) return Error("voro-ai ran past " + limit_text(limit) + " and was cancelled");
  return collected;
}

}  // namespace ai
