// plugin-host/sandbox/outside.h: an extension's outside services, what its
// host functions `http` and `notify` hand their work to: requests back to
// the daemon in the serve mode, the host's own in the test mode. Shared by
// all calls of the extension: every implementation takes calls from several
// threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/plugin/records.h"
#include "core/result.h"

namespace sandbox {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The largest request or response body an extension may send or receive.
inline constexpr std::size_t kHttpBodyBytes = 5 * 1024 * 1024;

struct HttpRequest {
  std::string method;
  std::string url;  // already allowed for the extension
  Headers headers;  // in the extension's order; names may repeat
  std::optional<std::string> body;

  // {"method","url","headers":[[name,value]...],"body_b64": Base64 or null}.
  nlohmann::ordered_json to_json() const;
};

struct HttpResponse {
  std::uint16_t status = 0;
  Headers headers;
  std::string body;

  // Reads {"status", "headers", "body_b64"}; other members are ignored, as
  // are header elements that are not two strings. Fails with "http response
  // without status", or with the Base64 decoder's text.
  static Result<HttpResponse> from_json(const nlohmann::ordered_json& value);
};

class Outside {
 public:
  virtual ~Outside() = default;
  // Performs `request`, waiting at most `timeout`. The failure text reaches
  // the extension unchanged.
  virtual Result<HttpResponse> http(HttpRequest request, std::chrono::milliseconds timeout) = 0;
  // The fleet's agents, of `project` when one is given. The failure text
  // reaches the extension unchanged.
  virtual Result<std::vector<plugin::Agent>> fleet(const std::optional<std::string>& project) = 0;
  // Shows a notification (title and body already cut to 80 and 240
  // characters). The failure text reaches the extension unchanged.
  virtual Status notify(const std::string& title, const std::string& body) = 0;
};

}  // namespace sandbox
