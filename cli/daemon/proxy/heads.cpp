/*
 * Reads a request's head from a descriptor and takes it apart. Reader hands out buffered lines,
 * read_head joins them up to the closing empty line, and parse_head splits the result into the
 * request line and headers that the remaining functions examine. Reader usually reads past the
 * head, so the start of a body may already sit in its buffer and has to be taken from there before
 * the descriptor is read directly.
 */
#include "cli/daemon/proxy/heads.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/daemon/portals/portals.h"
#include "core/utf8.h"

namespace proxy {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool http_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && http_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && http_space(s.back())) s.remove_suffix(1);
  return s;
}

bool empty_line(std::string_view line) { return line == "\n" || line == "\r\n"; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Overwrites the buffer, so it may be called only once all buffered bytes are handed out. Success
// with `end_` at 0 means the end of input; a read interrupted by a signal is repeated.
Status Reader::fill() {
  pos_ = end_ = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n >= 0) {
      end_ = static_cast<std::size_t>(n);
      return {};
    }
    if (errno != EINTR) return Error(std::strerror(errno));
  }
}

Result<std::string> Reader::line(std::size_t limit) {
  std::string out;
  while (out.size() < limit) {
    if (pos_ == end_) {
      VORO_TRY_STATUS(fill());
      if (end_ == 0) break;
    }
    // The search stops at the limit as well as at the end of the buffer, so a line feed beyond the
    // limit stays buffered for the next call.
    const std::size_t room = std::min(limit - out.size(), end_ - pos_);
    const char* start = buf_ + pos_;
    const void* feed = std::memchr(start, '\n', room);
    const std::size_t take = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) + 1 : room;
    out.append(start, take);
    pos_ += take;
    if (feed) break;
  }
  return out;
}

// Makes at most one successful system read, so it may return fewer bytes than asked for. The
// descriptor is touched only when the buffer is empty; otherwise later bytes would overtake the
// buffered ones.
Result<std::size_t> Reader::read(char* out, std::size_t n) {
  if (pos_ == end_) {
    // Large reads skip the buffer.
    if (n >= sizeof buf_) {
      for (;;) {
        const ssize_t got = ::read(fd_, out, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return Error(std::strerror(errno));
      }
    }
    VORO_TRY_STATUS(fill());
    if (end_ == 0) return std::size_t{0};
  }
  const std::size_t take = std::min(n, end_ - pos_);
  std::memcpy(out, buf_ + pos_, take);
  pos_ += take;
  return take;
}

Result<std::optional<std::string>> read_head(Reader& reader) {
  std::string head;
  bool started = false;
  for (;;) {
    // The extra byte makes an overlong head noticeable: after 16384 bytes one more may be read,
    // and 16385 fails the check below. It also keeps the limit above 0, so an empty result can
    // only mean the end of input.
    Result<std::string> line = reader.line(kMaxHead + 1 - head.size());
    if (!line) return std::move(line).error();
    if (line->empty()) {
      if (!started && head.empty()) return std::optional<std::string>{};
      return Error("the request ended inside its head");
    }
    started = true;
    // Empty lines before the request line are skipped and do not count towards kMaxHead. They do
    // set `started`, so input that ends after them is an error and not a quiet end.
    if (head.empty() && empty_line(*line)) continue;
    head += *line;
    if (head.size() > kMaxHead || line->back() != '\n') return Error("the request head is too long");
    if (empty_line(*line)) return std::optional<std::string>(std::move(head));
  }
}

std::optional<Request> parse_head(std::string_view head) {
  if (!utf8::valid(head)) return std::nullopt;
  const std::size_t end = head.find('\n');
  std::string_view first = head.substr(0, end);
  if (first.ends_with('\r')) first.remove_suffix(1);
  // Words are runs of characters between white space, so several spaces in a row separate just
  // once.
  std::size_t words = 0;
  for (std::size_t i = 0; i < first.size();) {
    while (i < first.size() && http_space(first[i])) ++i;
    if (i == first.size()) break;
    ++words;
    while (i < first.size() && !http_space(first[i])) ++i;
  }
  if (words != 3) return std::nullopt;
  Request out;
  out.line = std::string(first);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : head.substr(end + 1);
  while (!rest.empty()) {
    const std::size_t feed = rest.find('\n');
    std::string_view line = rest.substr(0, feed);
    rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
    const std::size_t colon = line.find(':');
    // Passes over the closing empty line and any other line without a colon. The split is at the
    // first colon, so "Host: a:80" gives "Host" and "a:80".
    if (colon == std::string_view::npos) continue;
    out.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return out;
}

std::string request_target(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return "/";
  const std::string_view rest = line.substr(space + 1);
  return std::string(rest.substr(0, rest.find(' ')));
}

std::string request_path(std::string_view line) {
  std::string target = request_target(line);
  return target.substr(0, target.find_first_of("?#"));
}

// The port goes before the final dot, because the dot of a fully qualified name stands in front of
// the port. "Shop.voro.localhost:47780" becomes lower case, loses ":47780", then the domain
// suffix, and leaves "shop".
std::optional<std::string> slug_from_host(std::string_view host) {
  std::string text(trim(host));
  for (char& c : text) c = lower(c);
  if (const std::size_t colon = text.rfind(':'); colon != std::string::npos && colon + 1 < text.size()) {
    bool digits = true;
    for (std::size_t i = colon + 1; i < text.size(); ++i) digits = digits && text[i] >= '0' && text[i] <= '9';
    if (digits) text.resize(colon);
  }
  if (text.ends_with('.')) text.pop_back();
  const std::string suffix = "." + std::string(portals::kDomain);
  // A text no longer than the suffix would leave an empty slug.
  if (text.size() <= suffix.size() || !text.ends_with(suffix)) return std::nullopt;
  text.resize(text.size() - suffix.size());
  for (char c : text) {
    // A dot is refused here too, which rules out deeper names such as "a.shop".
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  }
  return text;
}

std::optional<std::string> header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (same_ascii(n, name)) return v;
  }
  return std::nullopt;
}

// Needs an Upgrade header and also the word "upgrade" in a Connection header. The latter is a
// comma-separated list, so "keep-alive, Upgrade" matches at its second item.
bool is_upgrade(const Headers& headers) {
  bool upgrade = false, connection = false;
  for (const auto& [n, v] : headers) {
    if (same_ascii(n, "upgrade")) upgrade = true;
    if (!same_ascii(n, "connection")) continue;
    std::string_view rest = v;
    while (!connection) {
      const std::size_t comma = rest.find(',');
      connection = same_ascii(trim(rest.substr(0, comma)), "upgrade");
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return upgrade && connection;
}

void set_header(Headers& headers, std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& h) { return same_ascii(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

std::uint64_t content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently: 18446744073709551615
    // still passes, and the same number ending in 6 gives 0.
    if (n > (UINT64_MAX - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

std::optional<std::uint64_t> chunk_size(std::string_view line) {
  if (!utf8::valid(line)) return std::nullopt;
  std::string_view size = trim(line.substr(0, line.find(';')));
  if (size.starts_with('+')) size.remove_prefix(1);
  if (size.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : size) {
    const int d = hex_value(c);
    // A value above UINT64_MAX >> 4 would lose its top bits in the shift. For "1a;x=1" the
    // extension is cut off first, then 1 * 16 + 10 gives 26.
    if (d < 0 || n > (UINT64_MAX >> 4)) return std::nullopt;
    n = (n << 4) | static_cast<std::uint64_t>(d);
  }
  return n;
}

}  // namespace proxy
