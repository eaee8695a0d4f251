// core/http/client.h: the one blocking HTTP client of voro, over libcurl.
//
// libcurl is not linked into the program: every voro command and terminal
// holder is the same binary and must start in about a millisecond, so the
// library is loaded on the first request (dlopen of "libcurl.so.4"). When it
// is missing, a request fails with "could not load libcurl: ...".
//
// Every request runs with redirects off and only the http and https
// protocols: a 3xx is an answer like any other, so headers (a bearer token)
// never reach an address the caller did not choose.
//
// An answer is returned as soon as its head has arrived; its body is read
// from a reader that receives the bytes as they come (server-sent events are
// read event by event). Every HTTP status counts as an answer; an error means
// that no answer came (connection, name resolution, time limit, TLS).
//
// Thread safety: an Agent may be shared by any number of threads; an Answer
// and its Body belong to one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace http_client {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

namespace detail {
struct Pool;
struct Transfer;
}  // namespace detail

// The client's settings and its pool of idle connections.
class Agent {
 public:
  // The limits of agent(); use agent() to make one.
  Agent(std::optional<std::chrono::milliseconds> whole, std::optional<std::chrono::milliseconds> head);

  std::optional<std::chrono::milliseconds> whole() const { return whole_; }
  std::optional<std::chrono::milliseconds> head() const { return head_; }
  const std::shared_ptr<detail::Pool>& pool() const { return pool_; }

 private:
  std::optional<std::chrono::milliseconds> whole_;
  std::optional<std::chrono::milliseconds> head_;
  std::shared_ptr<detail::Pool> pool_;
};

// Sets up the client: `whole` bounds a whole request (head and body), `head`
// bounds the wait for the head of an answer; none means no limit. Opening a
// connection is always limited to 30 seconds.
Agent agent(std::optional<std::chrono::milliseconds> whole, std::optional<std::chrono::milliseconds> head);

// The body of an answer, read as it arrives. Dropping it before the end
// closes the connection.
class Body {
 public:
  explicit Body(std::unique_ptr<detail::Transfer> transfer);
  ~Body();
  Body(Body&&) noexcept;
  Body& operator=(Body&&) noexcept;

  // Up to `max` bytes appended to `out`: the number read, 0 at the end of the
  // body, or an error when the transfer failed.
  Result<std::size_t> read(std::string& out, std::size_t max = 8192);
  // The next line without its "\n" (nor a "\r" before it); none at the end.
  // A last line without "\n" is returned as a line.
  Result<std::optional<std::string>> read_line();
  // The rest of the body. With `limit`, reads at most limit + 1 bytes, so a
  // caller can tell a body that ran past the limit.
  Result<std::string> read_all(std::optional<std::size_t> limit = std::nullopt);

 private:
  Status fill();
  std::unique_ptr<detail::Transfer> transfer_;
};

// One answer: the status, the headers in the order received, the body.
struct Answer {
  int status = 0;
  Headers headers;
  Body body;

  // The value of the first header named `name`, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// What a request may set besides its address, headers and body.
struct RequestOptions {
  // Entries "host:port:address" that pin where a name connects (libcurl's
  // resolve list), so the address checked is the address used.
  std::vector<std::string> resolve;
};

// A time-out (of the whole request, of the head or of a body read) is an
// error whose code() is ETIMEDOUT.

// Performs one request: `headers` are sent in order, `body` as the request's
// body (none sends no body). Returns the answer, whatever its status.
Result<Answer> request(const Agent& client, std::string_view method, std::string_view url,
                       const Headers& headers, std::optional<std::string_view> body);
Result<Answer> request(const Agent& client, std::string_view method, std::string_view url,
                       const Headers& headers, std::optional<std::string_view> body, const RequestOptions& options);

}  // namespace http_client
