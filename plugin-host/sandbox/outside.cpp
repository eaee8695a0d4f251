// plugin-host/sandbox/outside.cpp
#include "plugin-host/sandbox/outside.h"

#include <nlohmann/json.hpp>

#include "core/base64.h"

namespace sandbox {

using Json = nlohmann::ordered_json;

// Converts HTTP requests to JSON and JSON back to responses. Bodies travel as Base64, since a JSON
// string can't carry arbitrary bytes. Reading is strict about the status and the body's encoding
// but lenient about headers.
Json HttpRequest::to_json() const {
  Json headers_json = Json::array();
  // Pairs in an array keep the order and repeated names, which an object would lose. The explicit
  // `Json::array` stops the library from reading a braced pair as an object member.
  for (const auto& [name, value] : headers) headers_json.push_back(Json::array({name, value}));
  Json out = Json::object();
  out["method"] = method;
  out["url"] = url;
  out["headers"] = std::move(headers_json);
  // No body becomes null and an empty body an empty string, so the two stay distinct.
  out["body_b64"] = body ? Json(base64::encode(*body)) : Json(nullptr);
  return out;
}

Result<HttpResponse> HttpResponse::from_json(const Json& value) {
  const Error no_status("http response without status");
  if (!value.is_object()) return no_status;
  auto status = value.find("status");
  if (status == value.end() || !(status->is_number_unsigned() || status->is_number_integer())) return no_status;
  // The library's `is_number_integer` is true for unsigned numbers too, so the sign is tested only
  // on signed ones.
  if (status->is_number_integer() && !status->is_number_unsigned() && status->get<std::int64_t>() < 0) {
    return no_status;
  }
  HttpResponse r;
  // Only the low 16 bits are kept: 65,736 would become 200.
  r.status = static_cast<std::uint16_t>(status->get<std::uint64_t>() & 0xffff);
  auto headers = value.find("headers");
  if (headers != value.end() && headers->is_array()) {
    for (const Json& h : *headers) {
      if (h.is_array() && h.size() >= 2 && h[0].is_string() && h[1].is_string()) {
        r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
      }
    }
  }
  auto body = value.find("body_b64");
  if (body != value.end() && body->is_string()) {
    const std::string& text = body->get_ref<const std::string&>();
    auto bytes = base64::decode(text);
    if (!bytes) return std::move(bytes).error();
    // The decoder lets stray bits pass in the last group.
    if (base64::encode(*bytes) != text) return Error("invalid base64: stray bits at the end");
    r.body = std::move(*bytes);
  }
  return r;
}

}  // namespace sandbox
