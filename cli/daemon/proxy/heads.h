// cli/daemon/proxy/heads.h: what the local proxy reads of a request: the
// head through one buffered reader, its request line and headers, the
// project's slug in the Host header, and the body framing it copies by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace proxy {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string line;  // the request line as received, without its line ending
  Headers headers;   // in the order received, names keeping their case
};

// The longest head the proxy holds.
inline constexpr std::size_t kMaxHead = 16384;

// A 16 KiB buffer over a socket (or any descriptor it does not own).
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  // One line, up to and including its line feed, of at most `limit` bytes:
  // shorter without a line feed when the limit or the end came first; ""
  // at the end of input.
  Result<std::string> line(std::size_t limit);
  // Up to `n` bytes, the buffered ones first; 0 at the end of input.
  Result<std::size_t> read(char* out, std::size_t n);
  // The bytes read from the socket and not handed out yet.
  std::string_view buffered() const { return {buf_ + pos_, end_ - pos_}; }
  // The first `n` buffered bytes handed out (n at most buffered().size()).
  void consume(std::size_t n) { pos_ += n; }
  void drop_buffered() { pos_ = end_ = 0; }
  // The descriptor, for bytes moved past the buffer once it is empty.
  int fd() const { return fd_; }

 private:
  Status fill();
  int fd_;
  char buf_[16384];
  std::size_t pos_ = 0, end_ = 0;
};

// The head's bytes, its closing empty line included; none when the input
// ended before any byte. Fails on an early end and a head over kMaxHead.
Result<std::optional<std::string>> read_head(Reader& reader);
// None when the head is not UTF-8 or its request line has not three words.
std::optional<Request> parse_head(std::string_view head);
// "/a?b#c" of "GET /a?b#c HTTP/1.1"; "/" for a line without a space.
std::string request_target(std::string_view line);
// The target up to its first "?" or "#".
std::string request_path(std::string_view line);
// "shop" of "Shop.voro.localhost:47780"; none for any other domain, a
// deeper name or an empty slug.
std::optional<std::string> slug_from_host(std::string_view host);

// The value of the first header named `name`, ASCII case ignored.
std::optional<std::string> header(const Headers& headers, std::string_view name);
bool is_upgrade(const Headers& headers);
// Every header named `name` removed, then (name, value) appended.
void set_header(Headers& headers, std::string_view name, std::string value);
// The body length a Content-Length value gives; 0 for a value that is not
// a plain decimal of 64 bits.
std::uint64_t content_length(std::string_view value);
// The size of a chunk's size line ("5;ext=1\r\n"); none when it is not one.
std::optional<std::uint64_t> chunk_size(std::string_view line);

}  // namespace proxy
