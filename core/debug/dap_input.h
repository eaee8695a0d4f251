// core/debug/dap_input.h: the one reader of Debug Adapter Protocol messages
// framed by a Content-Length header, shared by the daemon's adapter client
// (reading an adapter's output) and the Node adapter `voro dap-node`
// (reading its client's requests, handed one by one to its main loop).
//
// A message is header lines ("\n"-ended, "\r" allowed before it), an empty
// line, then exactly the announced number of body bytes holding one JSON
// value. Only "Content-Length" (any ASCII case) counts, the last one before
// the empty line wins, other headers and lines without ":" are ignored, and
// empty lines before the first length are skipped. A length is decimal digits
// with an optional leading "+", at most 0x4000000 (64 MiB).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/channel.h"
#include "core/result.h"

namespace dap {

inline constexpr std::size_t kMaxMessage = 0x4000000;

// A buffered reader over a function that reads up to n bytes into a buffer
// and returns how many (0 at the end, -1 on error with errno set).
class Input {
 public:
  using Pull = std::function<ssize_t(char* buffer, std::size_t n)>;
  explicit Input(Pull pull, std::size_t buffer_size = 8192);
  // Reads from the descriptor `fd`, which stays open and stays the caller's.
  static Input from_fd(int fd);

  // One line through "\n" (kept), or up to the end; "" at the end of input.
  Result<std::string> read_line();
  // Exactly `n` bytes; fails with "failed to fill whole buffer" when the input
  // ends first.
  Result<std::string> read_exact(std::size_t n);
  // Whether bytes read from the source wait in the buffer, so that the next
  // read takes them without asking the source.
  bool buffered() const { return start_ < end_; }

 private:
  Result<bool> fill();  // false at the end of input

  Pull pull_;
  std::string buffer_;
  std::size_t start_ = 0, end_ = 0;
};

// The next message, or none at a clean end of input (between messages).
// Failures: "stream did not contain valid UTF-8" (a header line),
// "unexpected end of file" (input ends inside the headers of a message whose
// length was given), "Invalid Content-Length: <value as written>", "message
// too large", "failed to fill whole buffer" (short body), or the JSON parser's
// message for a body that is not one JSON value (an empty body included).
Result<std::optional<nlohmann::json>> read_message(Input& in);

// What the input thread sends to the adapter's main loop: a message, then
// once, at the end, InputClosed.
struct InputClosed {};
using InputEvent = std::variant<nlohmann::json, InputClosed>;

// The body of the adapter's input thread: reads messages from `in` and sends
// them on `events` until the input ends, a read fails (the failure ends the
// input rather than skipping a message; it is not reported further), or the
// main loop has closed the channel. Sends InputClosed once on the way out.
void input_thread(Input& in, const std::shared_ptr<Channel<InputEvent>>& events);

}  // namespace dap
