// cli/daemon/gateway/connection.h: the daemon's client side of an outside
// tool server: its process (a process group of its own), one JSON-RPC message
// per line on its standard input and output, the handshake, the paged tool
// listing, requests with a time limit (cancelled when it passes), the last
// lines of its standard error for error texts, and the idle stop.
//
// The output is read by one reader at a time. While a call waits for its
// answer, the calling thread reads the output itself, so that the answer
// wakes the caller at once rather than a reader that then wakes it; it also
// hands on what else it reads (other calls' answers, the server's own
// requests). While no call waits, the reader thread ("mcp-<id>") reads it.
// When the output ends every waiting call learns that the server closed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "cli/daemon/gateway/table.h"
#include "core/runner.h"
#include "core/unique_fd.h"

namespace gateway {

// Why one request got no result.
struct Refused {
  std::string message;
};
struct Closed {
  std::string why;
};
struct TimedOut {};
using RequestError = std::variant<Refused, Closed, TimedOut>;

// The answer of one request: a result, or why there is none.
struct Answer {
  std::optional<nlohmann::ordered_json> result;
  std::optional<RequestError> error;
};

class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
 public:
  // `out`: the process's standard output, read by serve_output and by the
  // calls that wait; `entry`: the entry it serves.
  ServerConnection(runner::Child child, UniqueFd in, UniqueFd out, const EntryHandle& entry);
  ~ServerConnection();

  // One request; waits at most `limit_seconds` for the answer.
  Answer request(const std::string& method, const nlohmann::ordered_json& params, int limit_seconds);

  // request() in two halves, so that one thread sends and another waits:
  // ask() sends the request at once; await() waits for its answer until its
  // limit. Every Asked is awaited once, on any thread: until then the
  // connection counts it as a call waiting to read.
  struct Pending;
  struct Asked {
    std::uint64_t id = 0;
    std::shared_ptr<Pending> pending;
    std::chrono::steady_clock::time_point deadline;
    std::optional<Answer> failed;  // the request could not be sent
  };
  Asked ask(const std::string& method, const nlohmann::ordered_json& params, int limit_seconds);
  // ask() with the params already written as compact JSON text.
  Asked ask_dumped(const std::string& method, std::string_view params, int limit_seconds);
  Answer await(Asked asked);
  // The answer, when it comes within `most` while nobody else reads the
  // output and before `watch` (a descriptor, or -1) has something to read;
  // none otherwise, and `asked` still waits for its await().
  std::optional<Answer> await_briefly(Asked& asked, int watch, std::chrono::milliseconds most);
  // Writes one value and a line feed under the writer lock.
  Status send_line(const nlohmann::ordered_json& value);
  // Writes `text` (one line's text, without "\n") and a line feed.
  Status send_raw_line(std::string_view text);
  // SIGTERM to the group, up to 2 s of waiting, then SIGKILL; true when it was alive.
  bool close();
  // The last three non-blank lines of standard error, joined by " · ".
  std::string stderr_tail();
  bool alive() const { return alive_.load(); }
  bool closing() const { return closing_.load(); }
  bool idle_requests();
  pid_t pid() const { return pid_; }

  // The reader thread's work: reads the output while no call does, until it
  // ends; then marks the connection dead and tells the waiting calls.
  void serve_output(const EntryHandle& entry);

  // For the reader and stderr threads.
  void deliver(std::uint64_t id, Answer answer);
  void drop_pending();
  void append_stderr(std::string_view bytes);
  void mark_dead() { alive_ = false; }
  void stderr_ended();
  // Waits up to `ms` for standard error to end, so its last lines are read.
  void wait_stderr(int ms);

 private:
  // How one turn at reading the output ended.
  enum class Turn { Read, Yield, Ended };
  // Reads once what the output has (the reader thread: until a call asks to
  // read; a call: until `until`, or until `watch` is readable) and handles
  // the whole lines; Yield when it stopped for the other descriptor. Only
  // the holder of the reading turn calls it.
  // Writes `line`, which ends in its line feed, whole under the writer lock.
  Status write_line(std::string_view line);
  Turn read_turn(const EntryHandle& entry, std::optional<std::chrono::steady_clock::time_point> until,
                 int watch = -1);

  const pid_t pid_;
  runner::Child child_;  // guarded by reap_mu_
  std::mutex write_mu_;
  UniqueFd in_;  // guarded by write_mu_
  const UniqueFd out_;
  UniqueFd yield_;    // an eventfd: a call asks the reader thread to let it read
  std::string lines_;  // output read and not yet a whole line; the reading turn's
  const std::weak_ptr<ServerEntry> entry_;
  std::mutex pending_mu_;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;  // guarded by pending_mu_
  std::condition_variable answered_;  // an answer came, or the reading turn is free
  std::condition_variable reader_cv_;  // for the reader thread
  bool reading_ = false;         // someone holds the reading turn; guarded by pending_mu_
  bool thread_reading_ = false;  // the reader thread holds it; guarded by pending_mu_
  bool yield_asked_ = false;     // guarded by pending_mu_
  bool ended_ = false;           // the output ended; guarded by pending_mu_
  int waiting_ = 0;              // calls waiting for an answer; guarded by pending_mu_
  std::chrono::steady_clock::time_point last_wait_{};  // when a call last stopped waiting; guarded by pending_mu_
  std::atomic<std::uint64_t> next_id_{1};
  std::mutex tail_mu_;
  std::string tail_;  // guarded by tail_mu_
  std::atomic<bool> closing_{false};
  std::atomic<bool> alive_{true};
  std::mutex reap_mu_;
  std::condition_variable stderr_cv_;
  bool stderr_done_ = false;  // guarded by tail_mu_
};

struct ServerConnection::Pending {
  std::optional<Answer> answer;  // guarded by the connection's pending_mu_
};

// The extension host (extensions.h), which builds on the connections: how
// the process of an extension entry starts, and how a "voro/" request of its
// host is answered. Set once as the daemon starts (wire_features,
// cli/daemon/features.h); until then an extension entry does not start and
// its host's requests go unanswered.
struct ExtensionHost {
  std::function<Result<std::shared_ptr<ServerConnection>>(const EntryHandle&)> start;
  std::function<void(const EntryHandle&, const std::shared_ptr<ServerConnection>&, const nlohmann::ordered_json&)>
      answer;
};
ExtensionHost& extension_host();

// Starts `command` with pipes for its standard streams, in a process group of
// its own, as the entry's connection with its reader thread "mcp-<id>";
// `first_line`, when given, is written before anything else (a remote
// server's bridge reads its address and headers from it). The error is the
// system's text.
Result<std::shared_ptr<ServerConnection>> spawn_server(const EntryHandle& entry, const std::string& id,
                                                       const runner::Command& command,
                                                       const std::optional<std::string>& first_line = std::nullopt);

// The entry's connection while its process is alive, else none.
std::shared_ptr<ServerConnection> live_connection(ServerEntry& entry);
// Stops the entry's process, if any, and sets its state to Off; no broadcast.
void stop(ServerEntry& entry);
// stop() on a thread of its own, so that no caller waits for a process to end.
void stop_in_background(EntryHandle entry);

// The entry's live connection, or a new process after a complete handshake
// and tool listing; the error text (translated) otherwise.
Result<std::shared_ptr<ServerConnection>> connect(const vorod::StateHandle& state, const EntryHandle& entry);
// connect() on a thread of its own; the outcome lands in the entry's state.
void connect_in_background(const vorod::StateHandle& state, const EntryHandle& entry);
// tools/list, page by page (at most 20); replaces the entry's tool list and,
// when it changed, saves the cache, bumps the generation and broadcasts.
Status list_tools(const EntryHandle& entry, ServerConnection& connection);
// "could not find the command %{command}.%{how}", translated, with a hint
// chosen by the command's last component.
std::string missing_command_error(const std::string& command);
// The command and its arguments as a shell would take them (each word quoted
// when it needs it), or the url of a remote server.
std::string command_text(const proto::McpServer& server);

// Which of `entries` run with nothing pending and were last used more than
// 20 minutes before `now`.
std::vector<EntryHandle> idle_servers(const std::vector<EntryHandle>& entries, std::int64_t now);
// Every minute: stops the idle servers and broadcasts the views.
void upkeep_loop(vorod::StateHandle state);

}  // namespace gateway
