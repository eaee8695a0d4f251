// core/http/fetch.h: one whole HTTP exchange with limits, for the requests
// that carry credentials or come from extensions: the address must be https
// (or http to this machine), may be held to a list of hosts, and the answer's
// body is bounded in size and time. Built on http_client, so redirects are
// never followed.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace fetch {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in order
  std::optional<std::string> body;
  // Absent: any host. Hosts compare without regard to case, without port.
  std::optional<std::vector<std::string>> allowed_hosts;
  std::chrono::milliseconds timeout{30'000};  // the whole exchange
  std::size_t limit = 5 * 1024 * 1024;         // largest answer body, in bytes
};

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;
};

// Performs the request. Any status is an answer. Errors (translated):
// "<url> is not an https address.", "<url> is not a valid address.",
// "The address <host> is not allowed for this request.",
// "The response ran past <n> KB.", or the client's reason no answer came.
Result<Response> fetch(const Request& request);

}  // namespace fetch
