// bench/tmux_server.h: a private tmux server as the baseline to compare
// with: its own socket name, no configuration file, and a first session
// that only idles, so the server is up before anything is timed. The object
// owns the server: destruction runs kill-server and, should the server
// outlive that, kills its process.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace bench {

class TmuxServer {
 public:
  // Starts the server with `history` lines of history per pane and a
  // detached session "bench" of columns x rows whose window idles. Fails
  // when tmux is missing or the server does not start.
  static Result<TmuxServer> start(int columns, int rows, int history);

  TmuxServer(TmuxServer&& other) noexcept;
  TmuxServer& operator=(TmuxServer&&) = delete;
  ~TmuxServer();

  // Runs `tmux -L <socket> <args...>` and returns what it printed; fails on a
  // nonzero exit.
  Result<std::string> run(const std::vector<std::string>& args) const;
  // A new window of session "bench" running `command` through the shell;
  // its pane id ("%3").
  Result<std::string> new_window(const std::string& command) const;
  // The visible screen of a pane as text.
  Result<std::string> capture(const std::string& pane) const;
  // A format of a pane ("#{history_size}").
  Result<std::string> pane_format(const std::string& pane, const std::string& format) const;
  pid_t pid() const { return pid_; }
  // The server's socket name, for running tmux directly (`tmux -L <name>`).
  const std::string& socket() const { return socket_; }

 private:
  explicit TmuxServer(std::string socket) : socket_(std::move(socket)) {}

  std::string socket_;  // empty once moved from
  pid_t pid_ = 0;
};

// The command that keeps a pane's program alive once its output is done,
// so that the pane (and its history) stays.
inline constexpr const char* kIdle = "exec sleep 100000";

}  // namespace bench
