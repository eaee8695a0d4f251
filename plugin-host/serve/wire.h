// plugin-host/serve/wire.h: the host's end of the daemon's pipe. Every
// message is one compact JSON line written and flushed under one lock, so
// the lines of concurrent request threads never interleave. The host's own
// requests to the daemon are numbered 1, 2, 3... and their answers, read by
// the line reader, are handed to the thread that waits for them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "core/central/json_strict.h"
#include "core/result.h"

namespace serve {

// The compact JSON text of `value`, numbers as they were written (so an id
// of twenty digits stays that integer).
std::string compact(const json_strict::Value& value);

class Wire {
 public:
  // Writes on `fd`, which the wire then owns and closes when it goes.
  explicit Wire(int fd);
  ~Wire();
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  // Writes `line` and a line feed, then flushes. Write errors are ignored:
  // a daemon that is gone loses the answer.
  void send_line(std::string_view line);
  void send(const nlohmann::ordered_json& message);

  // Sends the request `method` with `params` and waits at most `timeout`
  // for the answer's result; its error's message, "error without a
  // message", or "Voro did not answer in time." otherwise.
  Result<json_strict::Value> ask(std::string_view method, const nlohmann::ordered_json& params,
                                 std::chrono::steady_clock::duration timeout);

  // Hands the answer `message` (an object with an id and no method) to the
  // thread that waits for it. Answers whose id is not an unsigned integer,
  // or that nobody waits for, are dropped.
  void route(const json_strict::Value& message);

  // The requests waiting for an answer, for tests.
  std::size_t pending() const;

 private:
  int fd_;
  std::mutex out_mu_;
  mutable std::mutex pending_mu_;
  std::unordered_map<std::uint64_t, std::promise<Result<json_strict::Value>>> pending_;
  std::atomic<std::uint64_t> next_id_{1};
};

}  // namespace serve
