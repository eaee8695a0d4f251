// cli/daemon/ai/endpoint.h: where the daemon's model calls go and how one
// JSON request gets there. A call goes to the cloud account's model proxy
// when a cloud session is at hand, else to OpenRouter with the user's key;
// every failure below the answer's content becomes one CallError, which the
// layers above word and classify (retry, session renewal).
//
// No shared state: any thread may resolve and post.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/cloud.h"

namespace ai {

using Feature = catalog::Feature;

// The path of OpenRouter's chat completions under its host
// (openrouter::kBaseUrl), when VORO_OPENROUTER_BASE names no other base.
inline constexpr std::string_view kOpenRouterApiPath = "/api/v1";
// The platform and version the cloud proxy is told.
inline constexpr std::string_view kCloudClient = "linux/1.0.0";
// The largest answer body read.
inline constexpr std::size_t kBodyLimit = 64u << 20;

// What the caller knows of the cloud session.
struct Route {
  bool cloud = false;
  std::optional<std::string> address;
  std::optional<std::string> token;
};

struct Endpoint {
  std::string base;                   // without a trailing "/"
  std::string key;                    // the bearer credential
  std::optional<std::string> client;  // present only for the cloud proxy
};

enum class CallErrorKind : std::uint8_t { Other = 0, TimedOut = 1, Empty = 2, Unauthorized = 3, NoCredits = 4, NoKey = 5 };

// The failure of one model call.
struct CallError {
  std::optional<double> retry_after;  // seconds
  std::string message;                // for the user, translated
  std::optional<std::string> code;    // the cloud's error code
  std::optional<std::uint16_t> status;
  CallErrorKind kind = CallErrorKind::Other;
};

struct Response {
  std::optional<double> retry_after;
  std::uint16_t status = 0;
  std::string body;
};

// Either a value or the call's failure.
template <class T>
struct Outcome {
  std::optional<T> value;
  CallError error;
  explicit operator bool() const { return value.has_value(); }
};

// A cloud address without white space around it and trailing "/", accepted
// only without a path: https with a host, or http to 127.0.0.1, [::1] or
// localhost.
std::optional<std::string> normalize_cloud_address(std::string_view address);

// The endpoint of `route`: OpenRouter unless a whole cloud session is given.
Outcome<Endpoint> openrouter_endpoint(const Route& route);

// Posts `body` (compact, keys in insertion order) to base + "/" + `path`.
// Every HTTP status is a response; the body is read up to kBodyLimit.
Outcome<Response> post_json(const Endpoint& endpoint, std::string_view path, const nlohmann::ordered_json& body,
                            Feature feature, std::chrono::milliseconds limit);

// The failure of the HTTP client as a CallError of `provider`.
CallError transport_error(std::string_view provider, std::string_view failure, bool timed_out);

// The Retry-After header's value in seconds: visible ASCII and tabs only,
// trimmed, a decimal number (fractions allowed); none otherwise.
std::optional<double> parse_retry_after(std::string_view value);

}  // namespace ai
