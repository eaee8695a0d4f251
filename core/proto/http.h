// core/proto/http.h: the HTTP tool's records: one request (`HttpCall`,
// `SaveHttpRequest`) and the record of one run of it (`HttpResult`, the
// call's card file). Texts in a call record are masked before it is made:
// no secret value of the vault reaches it. Plain values; the record guide
// is core/proto/record.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/proto/record.h"

namespace http {

using Headers = std::vector<std::pair<std::string, std::string>>;  // name, value, in order

struct HttpRequest {
  std::string method;
  std::string url;  // may hold {{secret:NAME}} placeholders
  Headers headers;
  std::optional<std::string> body;

  VORO_RECORD(HttpRequest) {
    v("method", method);
    v("url", url);
    v("headers", headers);
    v("body", body);
  }
};

// One run of a request. Exactly one of `status` and `error` is present.
struct HttpCall {
  std::string id;  // 12 hexadecimal digits; names the call's card
  std::uint64_t at = 0;
  HttpRequest request;  // as given, placeholders and not values
  std::optional<std::string> saved;  // the saved request it came from
  std::optional<std::uint16_t> status;
  std::string reason;
  std::uint64_t ms = 0;
  Headers headers;
  std::string body;  // as kept; empty when the run failed
  bool truncated = false;
  std::optional<std::string> error;

  VORO_RECORD(HttpCall) {
    v("id", id);
    v("at", at);
    v("request", request);
    v("saved", saved);
    v("status", status);
    v("reason", reason);
    v("ms", ms);
    v("headers", headers);
    v("body", body);
    v("truncated", truncated);
    v("error", error);
  }
};

}  // namespace http

VORO_EXTERN_CODEC(http::HttpRequest);
VORO_EXTERN_CODEC(http::HttpCall);
