#include "cli/daemon/ai/oneshot.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/daemon/ai/quick.h"
#include "cli/daemon/runtime/state.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/runner.h"
#include "core/times.h"

namespace oneshot {
namespace {

using i18n::tr;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollEvery{200};
// Once the program ended, something it left behind may still hold its
// output open; the answer does not wait for that longer than this.
constexpr std::chrono::seconds kDrainLimit{5};

// What the reader threads collect. The threads own a share of it, so that a
// run that gives up on them (time limit, a leftover holding a pipe) can
// return while they finish on their own.
struct Collected {
  std::mutex mu;
  std::condition_variable changed;
  std::string out;
  std::string err;
  int open = 0;  // readers still reading
};

// Reads `fd` to its end into `into`; a read error leaves an empty text.
void read_all(std::shared_ptr<Collected> c, int fd, std::string Collected::*into) {
  char buf[16384];
  bool failed = false;
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof(buf));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = true;
    if (got <= 0) break;
    std::lock_guard<std::mutex> lock(c->mu);
    ((*c).*into).append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  std::lock_guard<std::mutex> lock(c->mu);
  if (failed) ((*c).*into).clear();
  --c->open;
  c->changed.notify_all();
}

// Writes `text` to `fd` and closes it. A program that stops reading ends the
// write with EPIPE, never the daemon.
void write_all(int fd, std::string text) {
  (void)runner::write_stdin(fd, text);
  ::close(fd);
}

runner::Env environment_of(const vorod::DaemonState& state) {
  runner::Env env;
  for (const auto& [name, value] : state.login_env) env.emplace_back(name, value);
  return env;
}

// The first line of standard error that is not blank, for the error text.
std::string error_line(std::string_view err) {
  std::string line = proto::first_line(err, 300);
  return line.empty() ? tr("no details") : line;
}

bool blank(std::string_view text) { return proto::trim(text).empty(); }

}  // namespace

Result<std::string> run(vorod::DaemonState& state, const std::filesystem::path& program,
                        const std::vector<std::string>& args, const std::filesystem::path& folder,
                        std::chrono::seconds limit, std::string_view label, std::string_view input) {
  runner::Command command;
  command.program = program.string();
  command.args = args;
  command.cwd = folder;
  command.env = environment_of(state);
  // Its own process group, so that the time limit ends what it started too.
  command.new_session = true;

  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    return errno_error("pipe", errno).context(tr("Could not start %{label}", {{"label", label}}));
  }
  runner::SpawnOptions options;
  options.in = input.empty() ? runner::Stdio::Null : runner::Stdio::Pipe;
  options.out = runner::Stdio::Pipe;
  options.err_fd = err_pipe[1];
  Result<runner::Child> started = runner::spawn(command, options);
  ::close(err_pipe[1]);
  if (!started) {
    ::close(err_pipe[0]);
    return std::move(started).error().context(tr("Could not start %{label}", {{"label", label}}));
  }
  runner::Child& child = *started;
  const pid_t group = child.pid();
  const int out_fd = child.take_stdout();
  if (out_fd < 0) {
    ::close(err_pipe[0]);
    child.kill(SIGKILL);
    child.wait();
    return Error(tr("No output from %{label}", {{"label", label}}));
  }
  auto collected = std::make_shared<Collected>();
  collected->open = 2;
  std::thread(read_all, collected, out_fd, &Collected::out).detach();
  std::thread(read_all, collected, err_pipe[0], &Collected::err).detach();
  if (!input.empty()) std::thread(write_all, child.take_stdin(), std::string(input)).detach();

  const Clock::time_point deadline = Clock::now() + limit;
  std::optional<int> status;
  for (;;) {
    status = child.try_wait();
    if (status) break;
    if (Clock::now() >= deadline) {
      ::kill(-group, SIGKILL);
      child.kill(SIGKILL);
      child.wait();
      return Error(tr("%{label} ran past %{limit} and was cancelled",
                      {{"label", label},
                       {"limit", times::duration_short(static_cast<std::uint64_t>(limit.count()) * 1000)}}));
    }
    // The readers wake this wait when the output ends, which is mostly when
    // the program ends; else it is the plain polling pause.
    std::unique_lock<std::mutex> lock(collected->mu);
    if (collected->open == 0) {
      collected->changed.wait_for(lock, kPollEvery);
    } else {
      collected->changed.wait_for(lock, kPollEvery, [&] { return collected->open == 0; });
    }
  }

  // What it left behind in its group goes with it; something that left the
  // group and still holds the output open is waited for a little only.
  ::kill(-group, SIGKILL);
  std::string out;
  std::string err;
  {
    std::unique_lock<std::mutex> lock(collected->mu);
    collected->changed.wait_for(lock, kDrainLimit, [&] { return collected->open == 0; });
    out = collected->out;
    err = collected->err;
  }
  const bool exited_zero = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  if (exited_zero || !blank(out)) return out;
  return Error(tr("%{label} failed: %{e}", {{"label", label}, {"e", error_line(err)}}));
}

Result<std::string> run_claude(vorod::DaemonState& state, const std::filesystem::path& claude,
                               const std::vector<std::string>& extra, std::string_view effort, std::string_view prompt,
                               const std::filesystem::path& folder, std::chrono::seconds limit) {
  std::vector<std::string> args = {"-p", "--output-format", "text", "--effort", std::string(effort),
                                   "--permission-mode", "plan"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::string masked = ai::mask_for_network(prompt);
  // An empty prompt would leave standard input on the null device, where
  // Claude Code finds no prompt either; a line feed keeps the pipe.
  if (masked.empty()) masked.push_back('\n');
  return run(state, claude, args, folder, limit, "Claude", masked);
}

std::optional<std::filesystem::path> find_claude(const vorod::DaemonState& state) {
  auto path = state.login_env.find("PATH");
  return paths::find_executable("claude", path == state.login_env.end() ? std::string_view() : path->second);
}

}  // namespace oneshot
