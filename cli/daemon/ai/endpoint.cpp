/*
 * Decides where a model call goes and performs the HTTP POST that carries it. openrouter_endpoint
 * turns a Route into an Endpoint, and post_json later tells the cloud proxy from OpenRouter by
 * whether Endpoint::client is set. A failure leaves the Outcome without a value and fills its
 * error, so a caller has to test the Outcome before using it. An HTTP error status does not count
 * as a failure here: it comes back as a Response, with the parsed Retry-After beside it.
 */
#include "cli/daemon/ai/endpoint.h"

#include <charconv>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/http/address.h"
#include "core/http/client.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/openrouter/endpoint.h"
#include "core/proto/text.h"
#include "core/vault/store.h"

namespace ai {
namespace {

using i18n::tr;

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

bool local_host(std::string_view host) { return host == "127.0.0.1" || host == "localhost"; }

// The environment variable wins over the stored file. One that is set but blank counts as unset
// and falls through to the file.
std::optional<std::string> openrouter_key() {
  if (const char* env = std::getenv("OPENROUTER_API_KEY")) {
    std::string key(proto::trim(env));
    if (!key.empty()) return key;
  }
  Result<std::optional<std::string>> stored = vault::read_named_file(vault::secrets_dir(), "openrouter");
  // A failed read and an absent secret end alike, so either one leads to the NoKey message in
  // openrouter_endpoint.
  if (!stored || !*stored) return std::nullopt;
  std::string key(proto::trim(**stored));
  if (key.empty()) return std::nullopt;
  return key;
}

CallError plain_error(std::string message, CallErrorKind kind = CallErrorKind::Other) {
  CallError e;
  e.message = std::move(message);
  e.kind = kind;
  return e;
}

}  // namespace

std::optional<std::string> normalize_cloud_address(std::string_view address) {
  std::string text = strip_trailing_slashes(std::string(proto::trim(address)));
  std::optional<http_address::Address> parts = http_address::parse(text);
  if (!parts || !parts->rest.empty()) return std::nullopt;
  // A user part ("user@host") or a stray "#", "?" or space in the host part
  // would let the text name another host than the one it seems to.
  const std::size_t authority = text.find("://");
  if (authority == std::string::npos || text.find_first_of(" #?@", authority + 3) != std::string::npos) return std::nullopt;
  if (parts->scheme == "https") return text;
  // Plain http would carry the bearer token unencrypted, so it is accepted for loopback names
  // only.
  if (parts->scheme == "http" && (local_host(parts->host) || parts->host == "[::1]")) return text;
  return std::nullopt;
}

Outcome<Endpoint> openrouter_endpoint(const Route& route) {
  Outcome<Endpoint> out;
  // All three parts are needed; a session lacking its address or token is treated as no session
  // and takes the user's own key.
  if (!route.cloud || !route.address || !route.token) {
    std::optional<std::string> key = openrouter_key();
    if (!key) {
      out.error = plain_error(tr("No OpenRouter key configured: set OPENROUTER_API_KEY for the daemon or add your "
                                 "OpenRouter key in Settings › AI."),
                              CallErrorKind::NoKey);
      return out;
    }
    std::string base = http_address::env_base_url("VORO_OPENROUTER_BASE")
                           .value_or(std::string(openrouter::kBaseUrl).append(kOpenRouterApiPath));
    out.value = Endpoint{std::move(base), std::move(*key), std::nullopt};
    return out;
  }
  std::optional<std::string> address = normalize_cloud_address(*route.address);
  // A complete session with a bad address is an error and does not fall back to OpenRouter.
  if (!address) {
    out.error = plain_error(tr("Invalid Voro Cloud address."));
    return out;
  }
  // The base ends without a slash because post_json puts one before the path. The client field
  // being set is what marks the cloud proxy.
  out.value = Endpoint{*address + "/v1/ai", *route.token, std::string(kCloudClient)};
  return out;
}

std::optional<double> parse_retry_after(std::string_view value) {
  // This checks the value before trimming, so a control or non-ASCII byte at either end rejects it
  // too. The cast matters where char is signed and bytes above 127 would be negative.
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 32 && u <= 126))) return std::nullopt;
  }
  std::string_view t = proto::trim(value);
  if (t.empty()) return std::nullopt;
  // Only plain decimal seconds: no sign, exponent, "inf" or "nan".
  bool dot = false;
  // "120", "1.5", ".5" and "5." pass; "-1", "1e3" and "1.2.3" do not, the last because of its
  // second dot.
  for (char c : t) {
    if (c == '.' && !dot) {
      dot = true;
    } else if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  // A lone dot is the one text without a digit that gets through the loop.
  if (t == ".") return std::nullopt;
  // The copy gives strtod the terminating null that a string_view does not promise.
  return std::strtod(std::string(t).c_str(), nullptr);
}

CallError transport_error(std::string_view provider, std::string_view failure, bool timed_out) {
  // On a timeout the transfer's own words are dropped, and the kind lets callers tell it from
  // other connection failures.
  if (timed_out) return plain_error(tr("%{name} did not answer in time.", {{"name", provider}}), CallErrorKind::TimedOut);
  return plain_error(tr("Could not connect to %{name}: %{error}", {{"name", provider}, {"error", failure}}));
}

Outcome<Response> post_json(const Endpoint& endpoint, std::string_view path, const nlohmann::ordered_json& body,
                            Feature feature, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  Outcome<Response> out;
  const std::string provider = endpoint.client ? "Voro Cloud" : "OpenRouter";
  http_client::Headers headers = {{"Authorization", "Bearer " + endpoint.key}, {"Content-Type", "application/json"}};
  if (endpoint.client) {
    headers.emplace_back("X-Voro-Client", *endpoint.client);
    headers.emplace_back("X-Voro-Feature", std::string(voro_json_names(feature)[static_cast<std::size_t>(feature)]));
    headers.emplace_back("Accept-Language", std::string(i18n::code(i18n::current())));
  } else {
    headers.emplace_back("X-Title", "Voro");
  }
  headers.emplace_back("User-Agent", "Voro");
  const std::string text = json::dump(body, json::Layout::Compact);
  const std::string url = endpoint.base + "/" + std::string(path);
  const Clock::time_point started = Clock::now();
  // A failure near the limit is the limit's doing, whatever words the
  // transfer found for it.
  auto timed_out = [&](const Error& e) {
    // With a limit of 25000 ms, a failure after 24950 ms or later counts as a timeout whatever its
    // text says. An earlier one counts only if its text says so.
    return Clock::now() - started >= limit - std::chrono::milliseconds(50) ||
           e.text().find("timed out") != std::string::npos || e.text().find("Timeout") != std::string::npos;
  };
  http_client::Agent client = http_client::agent(limit, limit);
  Result<http_client::Answer> answer = http_client::request(client, "POST", url, headers, std::string_view(text));
  if (!answer) {
    out.error = transport_error(provider, answer.error().text(), timed_out(answer.error()));
    return out;
  }
  Response response;
  response.status = static_cast<std::uint16_t>(answer->status);
  if (std::optional<std::string> retry = answer->header("retry-after")) response.retry_after = parse_retry_after(*retry);
  Result<std::string> read = answer->body.read_all(kBodyLimit);
  // The transfer can still break after the headers have arrived. The status already received is
  // then discarded, and the caller gets a transport error without one.
  if (!read) {
    out.error = transport_error(provider, read.error().text(), timed_out(read.error()));
    return out;
  }
  // A body of exactly 67108864 bytes still passes.
  if (read->size() > kBodyLimit) {
    out.error = plain_error(tr("The answer from %{name} is too large.", {{"name", provider}}));
    return out;
  }
  response.body = std::move(*read);
  out.value = std::move(response);
  return out;
}

}  // namespace ai
