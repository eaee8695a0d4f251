// desktop-helper/platform/network.h: one HTTP exchange, within a limit that
// covers all of it. Nothing is cached and no cookies are kept.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace network {

struct Request {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct Response {
  int status = 0;
  std::optional<std::string> retry_after;  // the Retry-After header
  std::string body;
};

// No answer came: the limit passed, or the connection failed.
struct TransportError {
  bool timed_out = false;
  std::string description;
};

std::variant<Response, TransportError> send(const Request& request, std::chrono::milliseconds limit);

// Whether `text` is an absolute URL that parses; `host` and `scheme` get its
// parts (the host without IPv6 brackets).
bool parse_url(const std::string& text, std::string* scheme, std::string* host);

}  // namespace network
