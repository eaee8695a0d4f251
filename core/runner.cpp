/*
 * Starts child processes with posix_spawn and collects their output and exit status. run() goes
 * through the `installed` runner, which a ScopedRunner can swap. The real one calls spawn(), then
 * alternates between reading both pipes and checking for the exit, until standard output has ended
 * and the child is reaped or the deadline passes. A Child owns a process id and its pipe ends; a
 * pid_ of -1 means there is nothing left to reap. Descriptors opened here are close-on-exec, and
 * spawn()'s file actions place the ones the child is meant to have.
 */
#include "core/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/paths.h"

extern char** environ;

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

Error system_error(int err) { return Error(std::strerror(err)); }

// Resetting to -1 makes a second call harmless: the number may by then belong to another open
// file.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::optional<std::string> env_value(const Env& env, std::string_view name) {
  std::optional<std::string> out;
  for (const auto& [n, v] : env) {
    if (n == name) out = v;  // a later pair wins, as the child would see it
  }
  return out;
}

std::optional<std::string> resolve(const Command& command) {
  if (command.program.find('/') != std::string::npos) return command.program;
  std::string search;
  // A command with its own environment is searched for in that PATH; if it sets none, ours is not
  // used in its place.
  if (command.env) {
    search = env_value(*command.env, "PATH").value_or("");
  } else if (const char* own = std::getenv("PATH")) {
    search = own;
  }
  std::optional<std::filesystem::path> found = paths::find_executable(command.program, search);
  if (!found) return std::nullopt;
  return found->string();
}

// posix_spawn's file actions and attributes, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

void set_attributes(posix_spawnattr_t& attr, bool new_session) {
  // Ignored signals and the signal mask survive exec, so a child would otherwise inherit them from
  // the spawning thread. Here each signal gets its default action and none stays blocked.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // The two sets above take effect only when their flags are set as well.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
}

// The child's end of a standard stream: `mine` gets our end of a pipe, when
// one is asked for.
Status child_stream(Stdio how, int target, SpawnSetup& setup, int& mine, int& theirs) {
  if (how == Stdio::Inherit) return {};
  if (how == Stdio::Null) {
    posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_RDWR, 0);
    return {};
  }
  // The copy that dup2 makes on `target` is not close-on-exec, so it stays open in the child while
  // both original ends vanish at exec. `theirs` has to stay open on our side until posix_spawn has
  // run.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return system_error(errno);
  bool child_reads = target == STDIN_FILENO;
  theirs = child_reads ? fds[0] : fds[1];
  mine = child_reads ? fds[1] : fds[0];
  posix_spawn_file_actions_adddup2(&setup.actions, theirs, target);
  return {};
}

// `ptrs` points into the strings of `owned` and ends with a null pointer, as exec expects. Moving
// a Texts keeps the pointers valid because the vector's buffer moves along; a copy would still
// point into the source's strings.
struct Texts {
  std::vector<std::string> owned;
  std::vector<char*> ptrs;
  char** data() { return ptrs.data(); }
};

Texts c_strings(std::vector<std::string> items) {
  Texts t;
  t.owned = std::move(items);
  for (std::string& s : t.owned) t.ptrs.push_back(s.data());
  t.ptrs.push_back(nullptr);
  return t;
}

class RealRunner : public Runner {
 public:
  Result<Finished> run(const Command& command) override;
};

RealRunner real_runner;
Runner* installed = &real_runner;

// A status of -1, which Child gives when waitpid fails, matches neither test, so code and signal
// keep their initial values.
void fill_status(Finished& out, int status) {
  if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
}

// Clamped at zero because poll() takes a negative timeout as "wait for ever".
int remaining_ms(Clock::time_point deadline, std::chrono::milliseconds cap) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left < std::chrono::milliseconds(0)) left = std::chrono::milliseconds(0);
  return static_cast<int>(std::min(left, cap).count());
}

// Standard error is kept for error texts only: its last part is enough.
constexpr std::size_t kErrKeep = 16 * 1024;

// One pipe from the child that is still open, and where its bytes go.
struct Stream {
  int fd = -1;
  std::string* into = nullptr;
  std::size_t keep_last = 0;  // 0: keep everything
};

void append(const Stream& s, const char* data, std::size_t n) {
  s.into->append(data, n);
  // Trimming only past twice the limit saves moving the text on every read: with 16 KiB to keep,
  // it grows beyond 32 KiB before it is cut back to 16. run() makes the final cut.
  if (s.keep_last > 0 && s.into->size() > 2 * s.keep_last) s.into->erase(0, s.into->size() - s.keep_last);
}

// Reads what is ready on the open streams within `wait_ms`; a stream that
// reaches its end (or fails) is closed and gets fd -1.
void read_some(std::array<Stream, 2>& streams, int wait_ms) {
  std::array<pollfd, 2> p{};
  nfds_t count = 0;
  std::array<Stream*, 2> of{};
  for (Stream& s : streams) {
    if (s.fd < 0) continue;
    of[count] = &s;
    p[count++] = pollfd{s.fd, POLLIN, 0};
  }
  if (count == 0) return;
  int n = ::poll(p.data(), count, wait_ms);
  // A timeout and an interrupted poll both end here with nothing read; the loop in run() comes
  // round again.
  if (n <= 0) return;
  for (nfds_t i = 0; i < count; ++i) {
    // Any event leads to a read, not only POLLIN: a hang-up without data must reach the read()
    // that returns 0 and closes the stream.
    if (p[i].revents == 0) continue;
    Stream& s = *of[i];
    char buf[16384];
    ssize_t got = ::read(s.fd, buf, sizeof(buf));
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      ::close(s.fd);
      s.fd = -1;
      continue;
    }
    append(s, buf, static_cast<std::size_t>(got));
  }
}

Result<Finished> RealRunner::run(const Command& command) {
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return errno_error("pipe", errno);
  // spawn() leaves err_pipe[1] open, so it is closed right afterwards. While we held a write end
  // ourselves, reading err_pipe[0] would never reach the end.
  Result<Child> started = spawn(command, {Stdio::Null, Stdio::Pipe, err_pipe[1]});
  ::close(err_pipe[1]);
  if (!started) {
    ::close(err_pipe[0]);
    return std::move(started).error();
  }
  Child& child = *started;
  Finished out;
  std::array<Stream, 2> streams{Stream{child.take_stdout(), &out.out, 0}, Stream{err_pipe[0], &out.err, kErrKeep}};
  // Only standard output decides when the run is over: a process the program
  // left behind may hold standard error open for as long as it likes.
  auto open = [&] { return streams[0].fd >= 0; };
  bool has_limit = command.timeout.count() > 0;
  // Without a limit the deadline lies a year ahead, so the loop needs no separate case.
  Clock::time_point deadline = Clock::now() + (has_limit ? command.timeout : std::chrono::hours(24 * 365));
  std::chrono::milliseconds step = std::max(command.poll_every, std::chrono::milliseconds(1));
  std::optional<int> status;
  // The output is read while waiting, so a child with a lot to say never
  // blocks on a full pipe.
  while (Clock::now() < deadline && !(status && !open())) {
    // Asked only while the status is unknown, because try_wait() returns it once and nothing after
    // that.
    if (!status) status = child.try_wait();
    if (open() || streams[1].fd >= 0) {
      // Waits at most one step, so an exit is noticed even when the pipes stay silent. With both
      // pipes closed there is nothing to poll, and the sleep below keeps the loop from spinning.
      read_some(streams, remaining_ms(deadline, step));
    } else if (!status) {
      std::this_thread::sleep_for(std::chrono::milliseconds(remaining_ms(deadline, step)));
    }
  }
  const bool drained = !open();
  // Takes one more chunk of error text that is already there, without waiting for whoever still
  // holds the pipe.
  if (streams[1].fd >= 0) read_some(streams, 0);
  for (Stream& s : streams) {
    if (s.fd >= 0) ::close(s.fd);
  }
  if (out.err.size() > kErrKeep) out.err.erase(0, out.err.size() - kErrKeep);
  if (!status) status = child.try_wait();
  // A child that exited while another process kept its standard output open past the deadline also
  // counts as timed out, though its exit code is still filled in.
  out.timed_out = !(status && drained);
  if (!status) {
    // The kill has to come first, since wait() blocks until the child has ended.
    child.kill(SIGKILL);
    status = child.wait();
  }
  fill_status(out, *status);
  return out;
}

}  // namespace

Result<Finished> run(const Command& command) { return installed->run(command); }

// Each scope restores the runner it found, so nested scopes must end in reverse order, and the
// replacement must outlive its scope. Only run() is redirected; spawn() is not.
ScopedRunner::ScopedRunner(Runner& replacement) : previous_(installed) { installed = &replacement; }
ScopedRunner::~ScopedRunner() { installed = previous_; }

Child::~Child() { release(); }

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), in_(std::exchange(other.in_, -1)), out_(std::exchange(other.out_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
  }
  return *this;
}

// Does not kill the child. Its pipes are closed first, then a child still running is handed to a
// detached thread that reaps it, so the caller never waits. The thread gets a copy of the pid, as
// this object may be gone before the child ends.
void Child::release() {
  close_fd(in_);
  close_fd(out_);
  if (pid_ < 0 || try_wait()) return;
  pid_t pid = std::exchange(pid_, -1);
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until we exit; harmless.
  }
}

// Nothing means either still running or already reaped. Otherwise the result is the raw wait
// status, or -1 if waitpid failed.
std::optional<int> Child::try_wait() {
  if (pid_ < 0) return std::nullopt;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return std::nullopt;
  // Once reaped, the number may be given to a new process; forgetting it keeps kill() from hitting
  // that one.
  pid_ = -1;
  return got < 0 ? -1 : status;
}

int Child::wait() {
  if (pid_ < 0) return -1;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  pid_ = -1;
  return got < 0 ? -1 : status;
}

void Child::kill(int sig) {
  // The test matters: a pid of -1 would send the signal to every process we are allowed to signal.
  if (pid_ > 0) ::kill(pid_, sig);
}

// The descriptors in `options` remain open and the caller's to close; spawn() closes only those it
// opened itself. The file actions run in the child in the order they are added here.
Result<Child> spawn(const Command& command, const SpawnOptions& options) {
  std::optional<std::string> path = resolve(command);
  if (!path) return system_error(ENOENT);
  SpawnSetup setup;
  int in_mine = -1, in_theirs = -1, out_mine = -1, out_theirs = -1;
  Status streams = child_stream(options.in, STDIN_FILENO, setup, in_mine, in_theirs);
  if (streams && options.out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&setup.actions, options.out_fd, STDOUT_FILENO);
  } else if (streams) {
    streams = child_stream(options.out, STDOUT_FILENO, setup, out_mine, out_theirs);
  }
  auto close_all = [&] {
    for (int* fd : {&in_mine, &in_theirs, &out_mine, &out_theirs}) close_fd(*fd);
  };
  if (!streams) {
    close_all();
    return std::move(streams).error();
  }
  if (options.err_fd >= 0) {
    posix_spawn_file_actions_adddup2(&setup.actions, options.err_fd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_RDWR, 0);
  }
  if (command.cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, command.cwd->c_str());
  // Copies above every target first, so that no duplication overwrites a
  // descriptor that a later one still reads from.
  const int first_free = 3 + static_cast<int>(options.extra_fds.size());
  std::vector<int> extra_copies;
  auto close_copies = [&] {
    for (int& fd : extra_copies) close_fd(fd);
  };
  for (std::size_t i = 0; i < options.extra_fds.size(); ++i) {
    const int copy = ::fcntl(options.extra_fds[i], F_DUPFD_CLOEXEC, first_free);
    if (copy < 0) {
      // Saved before the clean-up, whose close() calls may change errno.
      const int cause = errno;
      close_copies();
      close_all();
      return system_error(cause);
    }
    extra_copies.push_back(copy);
    posix_spawn_file_actions_adddup2(&setup.actions, copy, 3 + static_cast<int>(i));
  }
  // A descriptor that some part of the process forgot to mark close-on-exec
  // must still not reach the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, first_free);
  set_attributes(setup.attr, command.new_session);

  // The first argument is the program as the caller wrote it; the resolved path is used only to
  // start it.
  std::vector<std::string> argv{command.program};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  Texts args = c_strings(std::move(argv));
  std::optional<Texts> env;
  if (command.env) {
    std::vector<std::string> pairs;
    for (const auto& [name, value] : *command.env) pairs.push_back(name + "=" + value);
    env = c_strings(std::move(pairs));
  }
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, args.data(), env ? env->data() : environ);
  // Our copies of the child's ends must go, or reading its output would never reach the end even
  // after it exits.
  close_fd(in_theirs);
  close_fd(out_theirs);
  close_copies();
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) {
    close_all();
    return system_error(rc);
  }
  return Child(pid, in_mine, out_mine);
}

Status write_stdin(int fd, std::string_view bytes) {
  // Writing to a pipe whose reader is gone raises SIGPIPE, which by default ends the process.
  // Blocking it on this thread turns that into an EPIPE error from write().
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  int failure = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so EIO stands in for it and the loop ends instead of
      // repeating.
      failure = n < 0 ? errno : EIO;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // If the caller already had SIGPIPE blocked, a pending one may be its own and is left alone. The
  // zero timeout returns at once when none is pending, as when SIGPIPE is ignored.
  if (failure == EPIPE && !sigismember(&before, SIGPIPE)) {
    // The signal our write raised is pending on this thread; taking it keeps
    // it from arriving once the mask is restored.
    timespec none{};
    sigtimedwait(&pipe_only, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (failure != 0) return errno_error("write", failure);
  return {};
}

}  // namespace runner
