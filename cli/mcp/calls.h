// cli/mcp/calls.h: the tool server's side of a tools/call. Each call runs on
// a thread of its own, which starts one `voro mcp-call` child per attempt,
// hands it the call's params on standard input and reads its one answer line.
// A call is stopped by SIGTERM to its child; a stopped question-like call is
// withdrawn by one more child.
//
// Locks: the output lock (Output), the in-flight table's lock (InFlight) and
// each CallRecord's lock around its child's pid; no code holds two at once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace mcp {

// Standard output of the server: one compact JSON message per line, written
// and flushed whole under one lock so that replies, call threads and the
// watcher never interleave.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  // False when the write failed.
  bool write(const nlohmann::ordered_json& message);

 private:
  std::mutex mu_;
  int fd_;
};

// The calls that act on the agent's browser, in the order they came. The
// browser takes one action of an agent at a time; the lane keeps them in the
// agent's order, which the separate children alone would not (the second of
// two opens could reach the daemon first).
class Lane {
 public:
  // The next place, taken by the reader as the call comes in.
  std::uint64_t join();
  // Waits until every place before `place` has left, or `cancelled` is set
  // (false then).
  bool wait_turn(std::uint64_t place, const std::atomic<bool>& cancelled);
  void leave(std::uint64_t place);
  // Wakes the waiters, so that a cancelled one sees its flag.
  void wake();

 private:
  std::mutex mu_;
  std::condition_variable turn_;
  std::set<std::uint64_t> places_;  // guarded by mu_
  std::uint64_t next_ = 0;          // guarded by mu_
};

// Whether a tool's calls go through the lane.
bool takes_lane(const std::string& tool);

// One call in flight, shared by the reader, its thread and cancel_call.
struct CallRecord {
  std::string name;                   // params.name when it is a string
  std::optional<std::string> ask_id;  // question-like calls only: 32 hex digits
  std::atomic<bool> cancelled{false};
  std::mutex mu;
  pid_t child = -1;  // guarded by mu: the running attempt's child, -1 between attempts
  std::shared_ptr<Lane> lane;  // set with `place` before the call's thread starts
  std::uint64_t place = 0;
};

// The calls in flight, keyed by the compact JSON text of their request id.
class InFlight {
 public:
  void put(const std::string& key, std::shared_ptr<CallRecord> record);
  std::shared_ptr<CallRecord> find(const std::string& key);
  void remove(const std::string& key);
  std::vector<std::shared_ptr<CallRecord>> snapshot();
  // Waits until no call is left, at most `limit`; false when some still are.
  bool wait_empty(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable emptied_;
  std::map<std::string, std::shared_ptr<CallRecord>> calls_;  // guarded by mu_
};

// A new record for a call of `params`: its name and, for a question-like
// tool, a fresh ask id.
std::shared_ptr<CallRecord> new_call(const nlohmann::ordered_json& params);

// Records the call under the key of `id` and runs it on a detached thread,
// which writes its reply unless it was cancelled. When no thread can be
// started the call alone fails, with an error result written at once.
void start_call(const std::filesystem::path& program, const nlohmann::ordered_json& params,
                const nlohmann::ordered_json& id, std::shared_ptr<CallRecord> record,
                const std::shared_ptr<InFlight>& in_flight, const std::shared_ptr<Output>& output);

// Runs the call until an attempt gives a real answer, retrying answers of
// {"retry": true} after 300 ms, 600 ms, ... at most 3 s apart, until the call
// is cancelled ("cancelled"). The result is the tool result for the reply.
Result<nlohmann::ordered_json> call_with_retry(const std::filesystem::path& program,
                                               const nlohmann::ordered_json& params, CallRecord& record);

// One attempt in a `mcp-call` child of child_program(program): the child's
// answer as it is when it holds "retry", else the tool result made of it.
Result<nlohmann::ordered_json> run_tool_in_child(const std::filesystem::path& program,
                                                 const nlohmann::ordered_json& request, CallRecord& record);

// Marks the call cancelled and sends SIGTERM to its running child; for a
// call with an ask id, starts (and gives) the thread that withdraws it.
std::optional<std::thread> cancel_call(CallRecord& record, const std::filesystem::path& program);


}  // namespace mcp
