#include "cli/daemon/devices/toolchain.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cli/daemon/devices/table.h"
#include "core/device/places.h"
#include "core/procs.h"
#include "core/unique_fd.h"

namespace devices {
namespace {

std::string_view trim_blank(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::string> first_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (std::string_view t = trim_blank(text.substr(0, end)); !t.empty()) return std::string(t);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// Writes all of `bytes`, retrying interrupted writes; gives the rest up on
// any other failure or a write that takes nothing.
void write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

runner::Command xcode_command(const Toolchain& toolchain, const std::filesystem::path& program,
                              std::vector<std::string> args) {
  return toolchain_command(toolchain, program.string(), std::move(args));
}

runner::Command toolchain_command(const Toolchain& toolchain, const std::string& program,
                                  std::vector<std::string> args) {
  runner::Command command;
  command.program = program;
  command.args = std::move(args);
  runner::Env env;
  for (const auto& [name, value] : toolchain.env) {
    if (name != "DEVELOPER_DIR" || !toolchain.developer_dir) env.emplace_back(name, value);
  }
  if (toolchain.developer_dir) env.emplace_back("DEVELOPER_DIR", toolchain.developer_dir->string());
  command.env = std::move(env);
  return command;
}

std::optional<std::filesystem::path> toolchain_env(const EnvMap& env, std::string_view name) {
  std::string path;
  if (auto it = env.find("PATH"); it != env.end()) {
    path = it->second;
  } else if (const char* own = std::getenv("PATH")) {
    path = own;
  }
  std::string_view rest = path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (!entry.empty()) {
      std::filesystem::path candidate = std::filesystem::path(std::string(entry)) / std::string(name);
      if (device::is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::string command_failure_text(const ToolOutput& output) {
  if (std::optional<std::string> line = first_line(output.err)) return *line;
  if (std::optional<std::string> line = first_line(text::lossy_utf8(output.out))) return *line;
  return "no details";
}

std::string drain_pipe(int fd, int copy_to) {
  std::string out;
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (copy_to >= 0) write_whole(copy_to, std::string_view(buf, static_cast<std::size_t>(n)));
  }
  ::close(fd);
  if (copy_to >= 0) ::close(copy_to);
  return out;
}

void clear_build_proc(const proto::SessionId& agent) {
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  DeviceEntry& e = entry(t, agent);
  e.build_proc.reset();
  e.changed = true;
}

}  // namespace devices

namespace toolchain {
namespace {

using devices::ToolOutput;
using Clock = std::chrono::steady_clock;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// One output stream being read: the pipe, where its chunks also go, and
// what came so far.
struct Stream {
  int fd = -1;
  int copy_to = -1;
  std::string bytes;
};

void close_stream(Stream& s) {
  if (s.fd >= 0) ::close(s.fd);
  if (s.copy_to >= 0) ::close(s.copy_to);
  s.fd = s.copy_to = -1;
}

// Reads what the pipe has; false at its end or on a failed read.
bool read_some(Stream& s) {
  char buf[8192];
  const ssize_t n = ::read(s.fd, buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return false;
  s.bytes.append(buf, static_cast<std::size_t>(n));
  if (s.copy_to >= 0) {
    std::string_view rest(buf, static_cast<std::size_t>(n));
    while (!rest.empty()) {
      const ssize_t w = ::write(s.copy_to, rest.data(), rest.size());
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(w));
    }
  }
  return true;
}

// SIGPIPE held back on this thread while the tool's input is written, and a
// pending one taken away after, so a tool that quits without reading ends
// only the writing.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only_, &before_);
  }
  ~PipeSignalHeld() {
    if (!sigismember(&before_, SIGPIPE)) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE)) {
        timespec none{};
        sigtimedwait(&pipe_only_, nullptr, &none);
      }
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }

 private:
  sigset_t pipe_only_, before_;
};

std::string program_text(const runner::Command& command) { return text::lossy_utf8(command.program); }

// The time-out error, after the group was killed and the tool reaped.
Error timed_out(const runner::Command& command, std::chrono::nanoseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return Error(program_text(command) + " did not respond in " + std::to_string(seconds) + " s");
}

struct Started {
  runner::Child child;
  int in = -1;
  Stream out, err;
};

Result<Started> start(runner::Command& command, bool with_input) {
  command.new_session = true;  // its own process group, whose id is its pid
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    return errno_error("pipe", errno).context("could not run " + program_text(command));
  }
  runner::SpawnOptions options;
  options.in = with_input ? runner::Stdio::Pipe : runner::Stdio::Null;
  options.out = runner::Stdio::Pipe;
  options.err_fd = err_pipe[1];
  Result<runner::Child> child = runner::spawn(command, options);
  ::close(err_pipe[1]);
  if (!child) {
    ::close(err_pipe[0]);
    return std::move(child).error().context("could not run " + program_text(command));
  }
  Started s;
  s.in = child->take_stdin();
  s.out.fd = child->take_stdout();
  s.err.fd = err_pipe[0];
  s.child = std::move(*child);
  return s;
}

// Drives a started tool to its end or its deadline: writes the input,
// reads both streams, and notices the exit. The exit wakes the wait through
// a process descriptor of the tool; where the kernel has none it is polled
// without blocking, every 15 ms at most (sooner once the pipes have closed,
// which is when a tool usually exits), each poll giving the processor up,
// which on a busy machine costs a scheduling round every time.
Result<ToolOutput> drive(Started s, const runner::Command& command, const std::optional<std::string>& input,
                         std::chrono::nanoseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  // Kept apart: the child forgets its pid once reaped, and the group may
  // outlive it.
  const pid_t group = s.child.pid();
  std::optional<PipeSignalHeld> held;
  std::string_view pending;
  if (s.in >= 0) {
    if (input && !input->empty()) {
      held.emplace();
      ::fcntl(s.in, F_SETFL, ::fcntl(s.in, F_GETFL) | O_NONBLOCK);
      pending = *input;
    } else {
      close_fd(s.in);
    }
  }
  std::optional<int> status;
  bool lost = false;  // the tool's state could not be read
  auto nap = std::chrono::microseconds(20);
  // Readable once the tool has ended.
  UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, s.child.pid(), 0)));
  bool ended_seen = false;
  while (true) {
    if (!status) {
      if (std::optional<int> st = s.child.try_wait()) {
        if (*st == -1) {
          lost = true;
        } else {
          status = *st;
        }
      } else if (ended_seen) {
        // Said to have ended yet not reapable: polling is the sure way.
        ended.reset();
      }
    }
    if (lost) break;
    if (status && s.out.fd < 0 && s.err.fd < 0) break;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
    if (!status && !ended.valid()) wait = std::min<std::chrono::nanoseconds>(wait, std::chrono::milliseconds(15));
    pollfd fds[4];
    Stream* which[3] = {nullptr, nullptr, nullptr};
    nfds_t n = 0;
    for (Stream* st : {&s.out, &s.err}) {
      if (st->fd < 0) continue;
      fds[n] = {st->fd, POLLIN, 0};
      which[n++] = st;
    }
    const nfds_t input_at = n;
    if (s.in >= 0) fds[n++] = {s.in, POLLOUT, 0};
    if (!status && ended.valid()) {
      fds[n++] = {ended.get(), POLLIN, 0};
    } else if (n == 0) {
      // Both pipes closed but the tool still runs (or is just ending).
      wait = std::min<std::chrono::nanoseconds>(wait, nap);
      nap = std::min<std::chrono::microseconds>(nap * 2, std::chrono::milliseconds(15));
    }
    timespec ts{static_cast<time_t>(wait.count() / 1'000'000'000), static_cast<long>(wait.count() % 1'000'000'000)};
    const int ready = ::ppoll(n ? fds : nullptr, n, &ts, nullptr);
    if (ready <= 0) continue;
    ended_seen = !status && ended.valid() && fds[n - 1].fd == ended.get() && fds[n - 1].revents != 0;
    for (nfds_t i = 0; i < input_at; ++i) {
      if (fds[i].revents && !read_some(*which[i])) close_stream(*which[i]);
    }
    if (s.in >= 0 && fds[input_at].revents & (POLLOUT | POLLERR | POLLHUP)) {
      const ssize_t w = ::write(s.in, pending.data(), pending.size());
      if (w > 0) pending.remove_prefix(static_cast<std::size_t>(w));
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || w == 0 || pending.empty()) close_fd(s.in);
    }
  }
  close_fd(s.in);
  if (!status || s.out.fd >= 0 || s.err.fd >= 0) {
    // The limit passed, or the tool's state was lost, or something it left
    // keeps a pipe open: end the whole group, reap the tool, and go.
    if (group > 1) ::kill(-group, SIGKILL);
    if (s.child.pid() > 0) (void)s.child.wait();
    close_stream(s.out);
    close_stream(s.err);
    return timed_out(command, limit);
  }
  ToolOutput output;
  output.out = std::move(s.out.bytes);
  output.err = text::lossy_utf8(s.err.bytes);
  if (WIFEXITED(*status)) output.code = WEXITSTATUS(*status);
  return output;
}

}  // namespace

Result<ToolOutput> run(runner::Command command, const std::optional<std::string>& input,
                       std::chrono::nanoseconds limit) {
  Result<Started> started = start(command, input.has_value());
  if (!started) return std::move(started).error();
  return drive(std::move(*started), command, input, limit);
}

Result<ToolOutput> run_with_log(runner::Command command, std::chrono::nanoseconds limit,
                                const std::filesystem::path& log_path, const proto::SessionId& agent) {
  const int log = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (log < 0) return errno_error("could not open " + text::lossy_utf8(log_path.string()), errno);
  Result<Started> started = start(command, false);
  if (!started) {
    ::close(log);
    return std::move(started).error();
  }
  {
    devices::DeviceTable& t = devices::table();
    std::lock_guard<std::mutex> lock(t.mu);
    devices::DeviceEntry& e = devices::entry(t, agent);
    e.build_proc = started->child.pid();
    e.changed = true;
  }
  started->out.copy_to = log;
  started->err.copy_to = ::fcntl(log, F_DUPFD_CLOEXEC, 0);
  return drive(std::move(*started), command, std::nullopt, limit);
}

}  // namespace toolchain
