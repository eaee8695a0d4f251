// cli/daemon/term/notice.h: desktop notices that programs send with
// operating-system commands (OSC 9 and OSC 777), read from the outgoing byte
// stream. The scanner keeps its state between chunks, so a sequence cut
// across reads is still found; it holds at most 4,096 bytes of a sequence
// and abandons longer ones.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace term {

struct OscNotice {
  enum class Kind : std::uint8_t { Notify, Progress };
  Kind kind = Kind::Notify;
  std::string title;  // Notify
  std::string body;   // Notify
  std::uint8_t state = 0;              // Progress
  std::optional<std::uint8_t> value;   // Progress
  bool operator==(const OscNotice&) const = default;
};

// Finds complete OSC sequences (ESC ] ... BEL or ESC ] ... ESC \) in a byte
// stream fed in pieces.
class OscScan {
 public:
  static constexpr std::size_t kLimit = 4096;
  // Calls `complete` with the bytes between "ESC ]" and the terminator of
  // every sequence that ends within `bytes`.
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& complete);

 private:
  int state_ = 0;  // 0 text, 1 after ESC, 2 inside, 3 ESC inside
  std::string buffer_;
};

// The notice an OSC sequence's bytes carry: "9;4;{state}[;{value}]" is
// Progress (numbers of at most 255, optionally with "+"); other "9;{text}"
// is Notify with that body; "777;notify;{title}[;{body}]" is Notify. None
// for anything else, for a malformed progress, or for fewer than 2 bytes.
std::optional<OscNotice> parse_osc_notice(std::string_view bytes);

}  // namespace term
