// core/runner.h: the one way voro starts other programs. A command is a
// program and an argument list, never a shell text built from input. Every
// child starts with default signal handling, an empty signal mask and no
// descriptor of ours beyond its standard streams.
//
// run() goes through a replaceable Runner, so that tests can answer for the
// outside programs (login shells, agent CLIs) without running them; spawn()
// is the plain start underneath, for children whose pipes the caller drives.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace runner {

using Env = std::vector<std::pair<std::string, std::string>>;

struct Command {
  // A path, or a name looked up on the PATH of `env` (our own PATH when `env`
  // is none).
  std::string program;
  std::vector<std::string> args;  // after the program's name
  std::optional<std::filesystem::path> cwd;  // none: ours
  std::optional<Env> env;  // none: our environment; else exactly these pairs
  std::chrono::milliseconds timeout{0};  // 0: no limit
  std::chrono::milliseconds poll_every{20};  // how often run() checks for the end
  // Starts it as the leader of a new session without a controlling terminal,
  // so that an interactive shell cannot take over ours.
  bool new_session = false;
};

struct Finished {
  std::optional<int> code;    // the exit code, when it exited
  std::optional<int> signal;  // the signal that ended it, when one did
  // The limit passed: the program was killed, or it ended but something it
  // left behind kept its output open.
  bool timed_out = false;
  std::string out;  // everything read from its standard output
  std::string err;  // the last 16 KiB of its standard error
};

// Runs a command with standard input on the null device and its standard
// output and error collected, until it ends or its time limit passes.
class Runner {
 public:
  virtual ~Runner() = default;
  // Fails only when the program cannot be started.
  virtual Result<Finished> run(const Command& command) = 0;
};

// run() of the installed runner (the real one unless a test replaced it).
Result<Finished> run(const Command& command);

// Installs `replacement` for the life of the object; not thread-safe against
// concurrent run() calls, so tests install it before starting work.
class ScopedRunner {
 public:
  explicit ScopedRunner(Runner& replacement);
  ~ScopedRunner();
  ScopedRunner(const ScopedRunner&) = delete;
  ScopedRunner& operator=(const ScopedRunner&) = delete;

 private:
  Runner* previous_;
};

// Where a standard stream of a spawned child goes.
enum class Stdio { Null, Pipe, Inherit };

struct SpawnOptions {
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Null;
  // Standard error: this descriptor (duplicated; the caller keeps its own),
  // or the null device when -1.
  int err_fd = -1;
  // Standard output to this descriptor instead (duplicated; the caller keeps
  // its own), when 0 or more; `out` is then ignored.
  int out_fd = -1;
  // Descriptors the child gets as its 3, 4, ... in this order (each one
  // duplicated; the caller keeps its own), such as the ends of a DevTools
  // pipe. None beyond them reaches the child.
  std::vector<int> extra_fds;
};

// A started child. It owns its pipe ends (close-on-exec) until taken; a child
// not yet reaped when the object goes is reaped by a detached thread, never
// killed.
class Child {
 public:
  Child() = default;
  Child(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The pipe ends; the caller closes what it takes. -1 when there is none.
  int take_stdin() { return std::exchange(in_, -1); }
  int take_stdout() { return std::exchange(out_, -1); }
  // The wait status once it ended (reaping it); none while it runs.
  std::optional<int> try_wait();
  // Blocks until it ends; its wait status (-1 when waiting failed).
  int wait();
  // Sends `sig` unless it was already reaped.
  void kill(int sig);

 private:
  void release();

  pid_t pid_ = -1;  // -1 once reaped
  int in_ = -1;
  int out_ = -1;
};

// Starts the command (its time limit is ignored). Fails with the system's
// text when the program is not found or cannot be executed.
Result<Child> spawn(const Command& command, const SpawnOptions& options);

// Writes all of `bytes` into a child's standard input pipe. SIGPIPE is held
// back on the calling thread for the write and a pending one taken away, so a
// child that quits without reading makes it fail with EPIPE instead of ending
// the process, whatever the process's own handling of the signal.
Status write_stdin(int fd, std::string_view bytes);

}  // namespace runner
