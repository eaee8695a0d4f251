// cli/daemon/debug/dap.h: the daemon's client of one running debug adapter,
// speaking the Debug Adapter Protocol over the adapter's standard streams or
// over a TCP connection to the port it listens on.
//
// Requests are numbered from 1; each registers its waiter before it is
// written, so a fast response always finds it. One "dap-reader" thread reads
// every message the adapter sends: responses go to their waiters, events to
// the sink, requests from the adapter are refused, and at the end of the
// output (or on any framing, UTF-8 or JSON fault, treated the same) every
// waiter is told "the debugger closed" and the sink hears the end.
//
// A call made on the reader thread itself (the stop refresh, run from the
// sink's "stopped") does the reading while it waits: it takes the adapter's
// messages one by one, handing each on as the loop does, until its own reply
// comes. So a stop's stack and variables reach their reader without a thread
// started or woken for them; events met meanwhile reach the sink at once.
//
// Locks: the writer, the pending map, the process handle and the stderr tail
// each have their own, and no two are ever held together.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/debug/dap_input.h"
#include "core/result.h"
#include "core/runner.h"

namespace debug {

// The adapter's answer to one request: the response body (null when it had
// none) or a failure text.
using DapReply = Result<nlohmann::json>;

// The receiving end of one request's reply.
class ReplyWait {
 public:
  // The reply, or "the debugger closed" when none will come, or the timeout
  // text after `seconds`.
  DapReply wait(std::uint64_t seconds);
  // The same with the deadline's text chosen by the caller.
  std::optional<DapReply> wait_until(std::chrono::steady_clock::time_point deadline);
  // The reply or the end when there already, without waiting.
  std::optional<DapReply> take();

 private:
  friend class DapClient;
  void give(DapReply reply);
  void drop();

  std::function<void()> heard_;  // set before the request is written
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<DapReply> reply_;
  bool dropped_ = false;
};

// "the debugger did not respond in N s".
std::string no_response_text(std::uint64_t seconds);

struct DapSink;

class DapClient {
 public:
  // `writer`: the adapter's standard input or the TCP connection (taken);
  // `child`: the adapter process, leader of its own process group.
  DapClient(int writer, runner::Child child);
  ~DapClient();
  DapClient(const DapClient&) = delete;
  DapClient& operator=(const DapClient&) = delete;

  // `heard`, when given, runs once the reply or the end came (on the thread
  // that met it, holding no lock of the client's).
  std::shared_ptr<ReplyWait> request(const std::string& command, nlohmann::ordered_json arguments,
                                     std::function<void()> heard = {});
  // On the reader thread, the waiting reads the adapter's output (see above).
  DapReply call(const std::string& command, nlohmann::ordered_json arguments, std::uint64_t seconds);
  bool send(const nlohmann::ordered_json& message);
  void on_response(const nlohmann::json& message);
  // The reader met the end: no more requests, every waiter told.
  void close();
  // The reader's loop, on the calling thread: reads `in` (over the
  // descriptor `fd`, which stays the caller's) until the end, then closes
  // the client and calls `sink.gone`, once.
  void read_all(dap::Input& in, int fd, const DapSink& sink);
  bool closed() const { return closed_.load(); }

  // SIGKILL to the process group, then the child killed and reaped.
  void kill();
  // "terminate" (when supported) and "disconnect", unless closed; then kill().
  void shutdown(bool supports_terminate);

  pid_t pid() const { return pid_; }
  // The adapter's latest standard error (the stderr thread keeps it).
  std::string stderr_tail();
  void append_stderr(std::string_view chunk);
  // The stderr thread met the end of the adapter's standard error.
  void stderr_ended();
  // Waits until then, at most until `deadline`; whether it came.
  bool wait_stderr_end(std::chrono::steady_clock::time_point deadline);

 private:
  // One message read and handed on; false once the output ended.
  bool read_one();
  DapReply read_until(ReplyWait& wait, std::uint64_t seconds);

  // The reader thread's own, set by read_all.
  std::atomic<std::thread::id> reader_{};
  dap::Input* in_ = nullptr;
  int in_fd_ = -1;
  const DapSink* sink_ = nullptr;
  bool ended_ = false;

  std::atomic<std::int64_t> next_seq_{1};
  std::atomic<bool> closed_{false};
  std::atomic<bool> killed_{false};
  std::mutex writer_mu_;
  int writer_ = -1;
  std::mutex pending_mu_;
  std::map<std::int64_t, std::shared_ptr<ReplyWait>> pending_;
  std::mutex process_mu_;
  runner::Child process_;
  pid_t pid_ = -1;
  std::mutex stderr_mu_;
  std::condition_variable stderr_cv_;
  std::string stderr_;
  bool stderr_done_ = false;
};

// Where the reader thread sends what it does not answer itself.
struct DapSink {
  std::function<void(const std::string& name, const nlohmann::json& body)> event;
  std::function<void()> gone;
};

// Starts the thread that keeps the adapter's standard error (`fd`, taken) in
// the client's tail: at most 4096 bytes, cut to the last 2048 when longer.
void start_stderr_tail(int fd, const std::shared_ptr<DapClient>& client);
// Starts the thread that reads and drops the rest of a listening adapter's
// standard output, so it never blocks on a full pipe; it owns `in`.
void start_drain(std::shared_ptr<dap::Input> in, int fd);

}  // namespace debug
