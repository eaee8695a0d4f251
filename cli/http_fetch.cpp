// cli/http_fetch.cpp
#include "cli/http_fetch.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/http/fetch.h"
#include "core/http/requests.h"
#include "core/proto/text.h"
#include "core/i18n.h"
#include "core/utf8.h"

namespace cli {
namespace {

using nlohmann::ordered_json;
using i18n::tr;

// Bytes that are not UTF-8 in `message` come out as the replacement character; the default dump
// would throw on them instead.
std::string error_line(std::string_view code, const std::string& message) {
  return ordered_json{{"t", "error"}, {"code", code}, {"message", message}}.dump(-1, ' ', false,
                                                                                ordered_json::error_handler_t::replace);
}

std::string invalid() { return error_line("blocked", tr("Invalid request: expected {method, url, …} on one line.")); }

// A non-negative integer written without fraction or exponent.
std::optional<std::uint64_t> whole_number(const ordered_json& value) {
  // The parser stores 30 as unsigned, so this line takes it. A signed value passes through the
  // next test only when it is not negative; 30.0, 3e1, -1 and "30" all give nothing, and the
  // caller keeps its default.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// The request object, or nothing when the line is not one.
std::optional<fetch::Request> read_request(std::string_view line) {
  // With exceptions off, malformed JSON gives a discarded value. That value is not an object, so
  // broken text, an empty line and a bare array all leave through the same test.
  ordered_json value = ordered_json::parse(proto::trim(line), nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto url = value.find("url");
  if (url == value.end() || !url->is_string()) return std::nullopt;
  fetch::Request request;
  request.url = url->get<std::string>();
  request.method = "GET";
  if (auto method = value.find("method"); method != value.end() && method->is_string()) {
    // Upper-cased before the comparison, so "get" passes as GET, while "OPTIONS" refuses the whole
    // request. A `method` that is missing or not a string leaves GET in place.
    request.method = http::ascii_upper(method->get_ref<const std::string&>());
    static constexpr std::string_view kMethods[] = {"GET", "PUT", "POST", "HEAD", "PATCH", "DELETE"};
    if (std::find(std::begin(kMethods), std::end(kMethods), request.method) == std::end(kMethods)) return std::nullopt;
  }
  if (auto headers = value.find("headers"); headers != value.end() && headers->is_array()) {
    for (const ordered_json& pair : *headers) {
      // A malformed pair is skipped without refusing the request, and elements after the second
      // are ignored.
      if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_string()) continue;
      request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  if (auto body = value.find("body_b64"); body != value.end() && body->is_string()) {
    if (auto bytes = base64::decode(body->get_ref<const std::string&>())) request.body = std::move(*bytes);
  }
  request.limit = 5'000'000;
  if (auto max = value.find("max_bytes"); max != value.end()) {
    if (std::optional<std::uint64_t> n = whole_number(*max)) request.limit = static_cast<std::size_t>(*n);
  }
  std::uint64_t seconds = 30;
  if (auto timeout = value.find("timeout_s"); timeout != value.end()) {
    // The clamp gives 1 for 0 and 86,400 (one day) for 100,000.
    if (std::optional<std::uint64_t> n = whole_number(*timeout)) seconds = std::clamp<std::uint64_t>(*n, 1, 86'400);
  }
  request.timeout = std::chrono::seconds(seconds);
  if (auto hosts = value.find("hosts"); hosts != value.end() && hosts->is_array()) {
    std::vector<std::string> allowed;
    for (const ordered_json& host : *hosts) {
      if (host.is_string()) allowed.push_back(host.get<std::string>());
    }
    // Assigned whenever `hosts` is an array, even when no element was a string; without the key
    // the field keeps its default.
    request.allowed_hosts = std::move(allowed);
  }
  return request;
}

}  // namespace

std::string http_fetch_line(std::string_view line) {
  std::optional<fetch::Request> request = read_request(line);
  if (!request) return invalid();
  Result<fetch::Response> response = fetch::fetch(*request);
  if (!response) return error_line(fetch::code_name(response.error()), response.error().text());
  ordered_json headers = ordered_json::array();
  // `headers` starts as an array, so each push adds a two-element array such as
  // ["content-type","text/html"], and repeated names stay apart.
  for (const auto& [name, value] : response->headers) headers.push_back({name, value});
  // `t` has to stay the first key: `http_fetch` tells success from failure by the opening
  // characters of this line, and ordered_json writes keys in the order given here.
  return ordered_json{{"t", "fetch"},
                      {"status", response->status},
                      {"headers", std::move(headers)},
                      {"body_b64", base64::encode(response->body)}}
      .dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

Status http_fetch() {
  std::string line;
  // Input that ends before any line becomes an empty request, which is answered as invalid.
  if (!std::getline(std::cin, line)) line.clear();
  // This failure returns before any answer line is written.
  if (!utf8::valid(line)) return Error("the request line is not UTF-8");
  const std::string answer = http_fetch_line(line);
  std::fwrite(answer.data(), 1, answer.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  // The answer line is the message; the status only says it was an error.
  if (answer.rfind("{\"t\":\"fetch\"", 0) != 0) std::exit(1);
  return {};
}

}  // namespace cli
