/*
 * Reads length-framed JSON messages from a byte source and passes them to a channel. input_thread
 * loops over read_message, which takes header lines through Input::read_line and then the body
 * through Input::read_exact. Both draw on the same buffer, so body bytes fetched along with the
 * headers are kept, and one Input has to serve the whole stream. Failures travel up as Result
 * errors as far as input_thread, which turns them into the end of the input.
 */
#include "core/debug/dap_input.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dap {
namespace {

// Decodes by hand: the lead byte gives the length and the first bits, and each continuation byte
// adds six more. E2 82 AC gives 0x2, then 0x82, then 0x20AC.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point that needs each length, indexed by len; a lower value is an overlong
    // form. C0 80 decodes to 0, below 0x80, and is refused, as are surrogates.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool is_content_length(std::string_view name) {
  constexpr std::string_view kName = "content-length";
  if (name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

// Goes on checking digits after the limit is passed, so a long value with a stray letter is
// reported as invalid rather than too large.
Result<std::size_t> parse_length(std::string_view value) {
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return Error("Invalid Content-Length: " + std::string(value));
  std::size_t n = 0;
  bool too_large = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return Error("Invalid Content-Length: " + std::string(value));
    // Growth stops once n exceeds kMaxMessage, so a value of hundreds of digits cannot overflow
    // it. 67108864 passes, 67108865 sets too_large.
    if (!too_large) n = n * 10 + static_cast<std::size_t>(c - '0');
    if (n > kMaxMessage) too_large = true;
  }
  if (too_large) return Error("message too large");
  return n;
}

}  // namespace

Input::Input(Pull pull, std::size_t buffer_size) : pull_(std::move(pull)), buffer_(buffer_size, '\0') {}

Input Input::from_fd(int fd) {
  return Input([fd](char* buffer, std::size_t n) -> ssize_t {
    ssize_t got;
    // A signal that interrupts read() is not an input failure, so the call is repeated.
    do {
      got = ::read(fd, buffer, n);
    } while (got < 0 && errno == EINTR);
    return got;
  });
}

// Overwrites the buffer from its beginning, so it may be called only when start_ == end_; unread
// bytes would be lost otherwise.
Result<bool> Input::fill() {
  ssize_t got = pull_(buffer_.data(), buffer_.size());
  if (got < 0) return Error(std::strerror(errno));
  start_ = 0;
  end_ = static_cast<std::size_t>(got);
  return got > 0;
}

Result<std::string> Input::read_line() {
  std::string line;
  for (;;) {
    if (start_ == end_) {
      Result<bool> more = fill();
      if (!more) return std::move(more).error();
      // The input ended: hands back the unfinished last line, or "" when nothing was read.
      if (!*more) return line;
    }
    std::string_view ready(buffer_.data() + start_, end_ - start_);
    std::size_t nl = ready.find('\n');
    std::size_t take = nl == std::string_view::npos ? ready.size() : nl + 1;
    line.append(ready.substr(0, take));
    start_ += take;
    if (nl != std::string_view::npos) return line;
  }
}

Result<std::string> Input::read_exact(std::size_t n) {
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    if (start_ == end_) {
      Result<bool> more = fill();
      if (!more) return std::move(more).error();
      if (!*more) return Error("failed to fill whole buffer");
    }
    std::size_t take = std::min(n - out.size(), end_ - start_);
    out.append(buffer_.data() + start_, take);
    start_ += take;
  }
  return out;
}

Result<std::optional<nlohmann::json>> read_message(Input& in) {
  std::optional<std::size_t> length;
  for (;;) {
    Result<std::string> line = in.read_line();
    if (!line) return std::move(line).error();
    if (!valid_utf8(*line)) return Error("stream did not contain valid UTF-8");
    // A blank line still holds its "\n", so an empty string can only mean the end of input.
    if (line->empty()) {
      if (length) return Error("unexpected end of file");
      return std::optional<nlohmann::json>();
    }
    std::string_view text = *line;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    if (text.empty()) {
      if (length) break;
      continue;
    }
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || !is_content_length(trim(text.substr(0, colon)))) continue;
    Result<std::size_t> parsed = parse_length(trim(text.substr(colon + 1)));
    if (!parsed) return std::move(parsed).error();
    length = *parsed;
  }
  Result<std::string> body = in.read_exact(*length);
  if (!body) return std::move(body).error();
  try {
    return std::optional<nlohmann::json>(nlohmann::json::parse(*body));
  } catch (const nlohmann::json::parse_error& e) {
    return Error(e.what());
  }
}

void input_thread(Input& in, const std::shared_ptr<Channel<InputEvent>>& events) {
  for (;;) {
    Result<std::optional<nlohmann::json>> message = read_message(in);
    if (!message || !*message) break;
    // A refused send leaves at once, without InputClosed.
    if (!events->send(InputEvent(std::move(**message)))) return;
  }
  events->send(InputClosed{});
}

}  // namespace dap
