/*
 * Finds OSC sequences in a byte stream that arrives in pieces and turns the ones that carry a
 * notice into a structure. OscScan::feed keeps its state and the partial sequence between calls,
 * and hands each finished body to a callback; parse_osc_notice is stateless and takes one such
 * body. The view given to the callback points into the scanner's buffer, which the next sequence
 * reuses, so it must be copied to be kept.
 */
#include "cli/daemon/term/notice.h"

#include <charconv>
#include <cstring>

#include "cli/daemon/term/unicode.h"

namespace term {
namespace {

// The whole text must be a number from 0 to 255 after an optional '+': "+5" gives 5, while "",
// "5x" and "256" give none.
std::optional<std::uint8_t> small_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  unsigned v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

}  // namespace

void OscScan::feed(std::string_view bytes, const std::function<void(std::string_view)>& complete) {
  const char* const data = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t at = 0;
  while (at < n) {
    if (state_ == 0) {
      // Text between sequences is most of the stream: skip to the next ESC.
      const void* esc = std::memchr(data + at, '\x1b', n - at);
      if (!esc) return;
      at = static_cast<std::size_t>(static_cast<const char*>(esc) - data) + 1;
      state_ = 1;
      continue;
    }
    if (state_ == 2) {
      std::size_t end = at;
      while (end < n && data[end] != '\x07' && data[end] != '\x1b') ++end;
      // The buffer never grows past kLimit, so this subtraction cannot wrap.
      const std::size_t room = kLimit - buffer_.size();
      if (end - at > room) {
        // Too long: abandoned at the first byte past the limit.
        buffer_.append(data + at, room);
        state_ = 0;
        at += room + 1;
        continue;
      }
      buffer_.append(data + at, end - at);
      at = end;
      if (at == n) return;
      if (data[at++] == '\x07') {
        state_ = 0;
        complete(buffer_);
      } else {
        state_ = 3;
      }
      continue;
    }
    const char ch = data[at++];
    if (state_ == 1) {
      if (ch == ']') {
        buffer_.clear();
        // A further ESC leaves state 1 in place, so ESC ESC ] still opens a sequence.
        state_ = 2;
      } else if (ch != '\x1b') {
        state_ = 0;
      }
    } else {
      state_ = 0;
      if (ch == '\\') complete(buffer_);
    }
  }
}

std::optional<OscNotice> parse_osc_notice(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const std::string text = lossy_utf8(bytes);
  const std::string_view t = text;
  OscNotice n;
  // Must be tested before the plain "9;" form, which would otherwise take progress reports as
  // text.
  if (t.starts_with("9;4;")) {
    const std::string_view rest = t.substr(4);
    const std::size_t semi = rest.find(';');
    const auto state = small_number(rest.substr(0, semi));
    if (!state) return std::nullopt;
    n.kind = OscNotice::Kind::Progress;
    n.state = *state;
    if (semi != std::string_view::npos) {
      n.value = small_number(rest.substr(semi + 1));
      // A value that is present must be valid: "9;4;1" is accepted, "9;4;1;" is not.
      if (!n.value) return std::nullopt;
    }
    return n;
  }
  if (t.starts_with("9;")) {
    n.body = t.substr(2);
    return n;
  }
  if (t.starts_with("777;notify;")) {
    const std::string_view rest = t.substr(11);
    const std::size_t semi = rest.find(';');
    n.title = rest.substr(0, semi);
    if (semi != std::string_view::npos) n.body = rest.substr(semi + 1);
    return n;
  }
  return std::nullopt;
}

}  // namespace term
