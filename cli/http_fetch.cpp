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
#include "core/i18n.h"

namespace cli {
namespace {

using nlohmann::ordered_json;
using i18n::tr;

std::string error_line(const std::string& message, std::string_view code) {
  return ordered_json{{"t", "error"}, {"message", message}, {"code", code}}.dump();
}

std::string invalid() {
  return error_line(tr("Invalid request: expected {method, url, …} on one line."), "invalid_request");
}

// The request object, or nothing when the line is not one.
std::optional<fetch::Request> read_request(std::string_view line) {
  ordered_json value = ordered_json::parse(line, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto method = value.find("method");
  const auto url = value.find("url");
  if (method == value.end() || !method->is_string() || url == value.end() || !url->is_string()) return std::nullopt;
  fetch::Request request;
  request.method = method->get<std::string>();
  request.url = url->get<std::string>();
  if (auto headers = value.find("headers"); headers != value.end() && !headers->is_null()) {
    if (!headers->is_array()) return std::nullopt;
    for (const ordered_json& pair : *headers) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return std::nullopt;
      request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  if (auto body = value.find("body_b64"); body != value.end() && !body->is_null()) {
    if (!body->is_string()) return std::nullopt;
    auto bytes = base64::decode(body->get_ref<const std::string&>());
    if (!bytes) return std::nullopt;
    request.body = std::move(*bytes);
  }
  if (auto max = value.find("max_bytes"); max != value.end() && !max->is_null()) {
    if (!max->is_number_unsigned()) return std::nullopt;
    request.limit = max->get<std::size_t>();
  }
  if (auto timeout = value.find("timeout_s"); timeout != value.end() && !timeout->is_null()) {
    if (!timeout->is_number_unsigned()) return std::nullopt;
    // At least a second; a day is more than any caller waits.
    std::uint64_t seconds = std::clamp<std::uint64_t>(timeout->get<std::uint64_t>(), 1, 86'400);
    request.timeout = std::chrono::seconds(seconds);
  }
  return request;
}

}  // namespace

std::string http_fetch_line(std::string_view line) {
  std::optional<fetch::Request> request = read_request(line);
  if (!request) return invalid();
  Result<fetch::Response> response = fetch::fetch(*request);
  if (!response) return error_line(response.error().text(), "fetch_failed");
  ordered_json headers = ordered_json::array();
  for (const auto& [name, value] : response->headers) headers.push_back({name, value});
  return ordered_json{{"t", "fetch"},
                      {"status", response->status},
                      {"headers", std::move(headers)},
                      {"body_b64", base64::encode(response->body)}}
      .dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

Status http_fetch() {
  std::string line;
  if (!std::getline(std::cin, line)) line.clear();
  const std::string answer = http_fetch_line(line);
  std::fwrite(answer.data(), 1, answer.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  // The answer line is the message; the status only says it was an error.
  if (answer.rfind("{\"t\":\"fetch\"", 0) != 0) std::exit(1);
  return {};
}

}  // namespace cli
