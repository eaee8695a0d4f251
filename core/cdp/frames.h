// core/cdp/frames.h: the DevTools messages as they travel over the browser's
// pipe and the holder's socket: each message is one JSON text followed by a
// NUL byte (JSON text never holds a raw NUL, so no escaping is needed).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace cdp {

// The largest message read: a full-page screenshot or a DOM snapshot fits;
// a peer that sends more without a NUL is broken.
inline constexpr std::size_t kMaxMessageBytes = 256u << 20;

// Splits a byte stream into messages. Bytes go in as they are read; complete
// messages come out in order. Not thread-safe: one reader owns it.
class FrameBuffer {
 public:
  void append(std::string_view bytes) { data_.append(bytes); }
  // The next complete message (without its NUL), or none until more bytes come.
  std::optional<std::string> next();
  // Bytes waiting for their NUL: more than kMaxMessageBytes means a broken peer.
  std::size_t pending() const { return data_.size() - start_; }

 private:
  std::string data_;
  std::size_t start_ = 0;    // where the next message begins
  std::size_t scanned_ = 0;  // bytes from start_ already known to hold no NUL
};

// One message's text with its NUL, ready to write.
std::string frame(std::string_view text);

// The value of one message, or none when it is no JSON. A lone UTF-16
// surrogate escape (which a page's string can put into a DevTools message and
// strict JSON refuses) is read as U+FFFD.
std::optional<nlohmann::ordered_json> parse_message(std::string_view text);

}  // namespace cdp
