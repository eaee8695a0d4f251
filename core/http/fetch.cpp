#include "core/http/fetch.h"

#include <algorithm>

#include "core/central/unicode.h"
#include "core/http/address.h"
#include "core/http/client.h"
#include "core/i18n.h"

namespace fetch {
namespace {

bool host_allowed(const std::vector<std::string>& allowed, const std::string& host) {
  const std::string wanted = central::uc::ascii_lower(host);
  return std::any_of(allowed.begin(), allowed.end(),
                     [&](const std::string& h) { return central::uc::ascii_lower(h) == wanted; });
}

}  // namespace

Result<Response> fetch(const Request& request) {
  if (!http_address::is_allowed(request.url)) {
    return Error(i18n::translate("%{url} is not an https address.", {{"url", request.url}}));
  }
  auto address = http_address::parse(request.url);
  if (!address) return Error(i18n::translate("%{url} is not a valid address.", {{"url", request.url}}));
  if (request.allowed_hosts && !host_allowed(*request.allowed_hosts, address->host)) {
    return Error(i18n::translate("The address %{host} is not allowed for this request.", {{"host", address->host}}));
  }
  // The whole limit also bounds the head; no separate head limit.
  http_client::Agent client = http_client::agent(request.timeout, std::nullopt);
  std::optional<std::string_view> body;
  if (request.body) body = *request.body;
  auto answer = http_client::request(client, request.method, request.url, request.headers, body);
  if (!answer) return std::move(answer).error();
  auto bytes = answer->body.read_all(request.limit);
  if (!bytes) return std::move(bytes).error();
  if (bytes->size() > request.limit) {
    return Error(i18n::translate("The response ran past %{n} KB.", {{"n", request.limit / 1024}}));
  }
  return Response{answer->status, std::move(answer->headers), std::move(*bytes)};
}

}  // namespace fetch
