/*
 * Drives a tmux server through separate client commands that all carry the same socket name.
 * Starting creates the server and then asks it for its process id; the window and pane calls build
 * on the same command runner. The destructor needs both values: the name to ask the server to
 * quit, the id to see that it has gone.
 */
#include "bench/tmux_server.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/proc_memory.h"
#include "core/runner.h"

namespace bench {
namespace {

// Strips the end only, so a printed id can be passed straight back to tmux; a captured screen
// loses its blank bottom lines too.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string unique_socket() {
  // The process id keeps concurrent benchmarks apart, the serial keeps servers within one process
  // apart.
  static std::atomic<int> serial{0};
  return "voro-bench-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
}

}  // namespace

Result<TmuxServer> TmuxServer::start(int columns, int rows, int history) {
  // Owned before the first call, so an early error return below still runs kill-server on this
  // socket.
  TmuxServer server(unique_socket());
  // One client call, so the history limit is set before the first pane exists.
  Result<std::string> started = server.run({"-f", "/dev/null", "start-server", ";", "set", "-g", "history-limit",
                                            std::to_string(history), ";", "new-session", "-d", "-s", "bench", "-x",
                                            std::to_string(columns), "-y", std::to_string(rows), kIdle});
  if (!started) return std::move(started).error().context("starting a tmux server");
  Result<std::string> pid = server.run({"display-message", "-p", "-t", "bench", "#{pid}"});
  if (!pid) return std::move(pid).error().context("asking tmux for its process id");
  server.pid_ = static_cast<pid_t>(std::stol(*pid));
  return server;
}

// Emptying the source makes its destructor return at once, so one object alone shuts the server
// down.
TmuxServer::TmuxServer(TmuxServer&& other) noexcept
    : socket_(std::exchange(other.socket_, std::string())), pid_(std::exchange(other.pid_, 0)) {}

TmuxServer::~TmuxServer() {
  if (socket_.empty()) return;
  (void)run({"kill-server"});
  // The id is still 0 when starting failed early; kill with 0 would signal this process's own
  // group.
  if (pid_ <= 0) return;
  // kill-server returns before the server has gone.
  for (int i = 0; i < 200 && proc_memory::alive(pid_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Reached after at most 200 waits of 10 ms, about 2 s.
  if (proc_memory::alive(pid_)) ::kill(pid_, SIGKILL);
}

Result<std::string> TmuxServer::run(const std::vector<std::string>& args) const {
  runner::Command command{.program = "tmux", .args = {"-L", socket_}};
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.timeout = std::chrono::seconds(30);
  command.poll_every = std::chrono::milliseconds(1);
  Result<runner::Finished> done = runner::run(command);
  if (!done) return std::move(done).error();
  if (done->code != 0) return Error("tmux " + args.front() + " failed");
  return trimmed(std::move(done->out));
}

Result<std::string> TmuxServer::new_window(const std::string& command) const {
  return run({"new-window", "-d", "-t", "bench", "-P", "-F", "#{pane_id}", command});
}

Result<std::string> TmuxServer::capture(const std::string& pane) const {
  return run({"capture-pane", "-p", "-t", pane});
}

Result<std::string> TmuxServer::pane_format(const std::string& pane, const std::string& format) const {
  return run({"display-message", "-p", "-t", pane, format});
}

}  // namespace bench
