// core/http/fetch.h: one whole HTTP exchange with limits, for the requests
// that carry credentials or come from extensions: the address must be https
// (or http to this machine), may be held to a list of hosts, and the answer's
// body is bounded in size and time. Redirects are followed only within one
// scheme and host, at most 10 of them. A name is resolved once and the
// request connects to that address only; an address in a private,
// link-local, shared or unique-local range is refused unless the hosts name
// the host. With VORO_FETCH_BASE set to a server on this machine, every
// request for another host goes there instead (tests).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace http_address {
struct Address;
}

namespace fetch {

struct Request {
  std::string method = "GET";  // upper-cased before use
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in order, redirects included
  std::optional<std::string> body;
  // Absent: any host; empty: none. Compared in lower case, without port; an
  // entry "*.example.com" matches every host under example.com, not
  // example.com itself.
  std::optional<std::vector<std::string>> allowed_hosts;
  std::chrono::milliseconds timeout{30'000};  // each request of the exchange
  std::size_t limit = 5 * 1024 * 1024;         // largest answer body, in bytes
};

struct Response {
  int status = 0;
  // Of the final answer, in the order received; names in lower case, values
  // with invalid UTF-8 replaced.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The kind of a fetch's failure, as Error::code() carries it.
inline constexpr int kBlocked = 0x46450001;
inline constexpr int kTooBig = 0x46450002;
inline constexpr int kTimeout = 0x46450003;
inline constexpr int kHttp = 0x46450004;

// "blocked", "too_big", "timeout" or "http" (any other error).
std::string_view code_name(const Error& error);

// Whether a request may go to `address`: https, or http to a loopback host,
// and a host that `hosts` (lower case) allows.
bool is_allowed(const http_address::Address& address, const std::optional<std::vector<std::string>>& hosts);

// The fetch error for an error of the HTTP client: "timeout" for a time-out,
// else "http" with "Connection failed: <error>".
Error map_error(const Error& client_error);

// Where a request for `url` goes when `base` (VORO_FETCH_BASE) is set:
// "<base>/<host><path>?<query>"; none for a loopback host or no base.
std::optional<std::string> base_target(std::string_view url, const std::optional<std::string>& base);

// How a name resolves, for tests that judge the ranges over made-up
// answers; none restores the system's resolver. Each answer is the list of
// addresses (text) for the host, or none when the name is unknown.
using Resolver = std::optional<std::vector<std::string>> (*)(const std::string& host);
void set_resolver(Resolver resolver);

// Performs the request. Any status is an answer. Errors (translated), with
// their code: "<url> is not an https address.", "<url> is not a valid
// address.", "The address <host> is not allowed for this request."
// (kBlocked); "The response ran past <n> KB." (kTooBig); "The address did
// not answer in time." (kTimeout); "Connection failed: <why>" (kHttp).
Result<Response> fetch(const Request& request);

}  // namespace fetch
