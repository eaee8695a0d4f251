// The network on Linux: the system's blocking HTTP client over libcurl, and
// libcurl's URL parser.
#include "desktop-helper/platform/network.h"

#include <curl/curl.h>

#include "core/http/client.h"
#include "core/http/curl_lib.h"

namespace network {
namespace {

using Clock = std::chrono::steady_clock;

// Bodies larger than this are not a model's answer.
constexpr std::size_t kBodyLimit = 64u << 20;

bool timed_out(const std::string& text, Clock::time_point started, std::chrono::milliseconds limit) {
  return Clock::now() - started >= limit - std::chrono::milliseconds(50) ||
         text.find("timed out") != std::string::npos || text.find("Timeout") != std::string::npos ||
         text.find("no answer came within") != std::string::npos;
}

}  // namespace

std::variant<Response, TransportError> send(const Request& request, std::chrono::milliseconds limit) {
  const Clock::time_point started = Clock::now();
  http_client::Headers headers(request.headers.begin(), request.headers.end());
  http_client::Agent client = http_client::agent(limit, limit);
  std::optional<std::string_view> body;
  if (request.body) body = std::string_view(*request.body);
  Result<http_client::Answer> answer = http_client::request(client, request.method, request.url, headers, body);
  if (!answer) {
    std::string text = answer.error().text();
    return TransportError{timed_out(text, started, limit), text};
  }
  Response response;
  response.status = answer->status;
  response.retry_after = answer->header("retry-after");
  Result<std::string> read = answer->body.read_all(kBodyLimit);
  if (!read) {
    std::string text = read.error().text();
    return TransportError{timed_out(text, started, limit), text};
  }
  if (read->size() > kBodyLimit) return TransportError{false, "a resposta passou de 64 MiB"};
  response.body = std::move(*read);
  return response;
}

bool parse_url(const std::string& text, std::string* scheme, std::string* host) {
  // From the library loaded on first use, as the requests do: the helper's
  // calls that never reach the network do not load libcurl at their start.
  Result<const http_client::detail::CurlLib*> loaded = http_client::detail::curl_lib();
  if (!loaded) return false;
  const http_client::detail::CurlLib& curl = **loaded;
  CURLU* url = curl.url();
  if (url == nullptr) return false;
  bool ok = curl.url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
  char* part = nullptr;
  if (ok && curl.url_get(url, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part != nullptr) {
    if (scheme) *scheme = part;
  } else {
    ok = false;
  }
  curl.free(part);
  part = nullptr;
  if (ok && curl.url_get(url, CURLUPART_HOST, &part, 0) == CURLUE_OK && part != nullptr && *part != '\0') {
    std::string h = part;
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (host) *host = h;
  } else {
    ok = false;
  }
  curl.free(part);
  curl.url_cleanup(url);
  return ok;
}

}  // namespace network
