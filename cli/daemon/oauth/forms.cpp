/*
 * Builds the texts an OAuth sign-in sends and reads the token answer. form_encode underlies both
 * the authorization address and the token form, so an absent optional, such as the scope or the
 * client secret, drops out in one place. Only parse_token_response writes to a caller's object,
 * and it does so after its checks on the access token and its type have passed.
 */
#include "cli/daemon/oauth/forms.h"

#include <nlohmann/json.hpp>

#include "cli/daemon/oauth/metadata.h"
#include "core/central/unicode.h"
#include "core/http/percent_encode.h"
#include "core/i18n.h"
#include "core/json.h"

namespace oauth {
namespace {

using Json = nlohmann::ordered_json;

// now + seconds, in ms; a span past the clock's range saturates.
std::uint64_t expiry(std::uint64_t now_ms, std::uint64_t seconds) {
  // Comparing with the quotient keeps both the product and the sum from wrapping: at now_ms 5000,
  // 60 seconds gives 65000, while a span near 2^64 gives UINT64_MAX.
  const std::uint64_t max = UINT64_MAX;
  if (seconds > (max - now_ms) / 1000) return max;
  return now_ms + 1000 * seconds;
}

}  // namespace

std::string form_encode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!value) continue;
    // Tests the output rather than the pair's position, so a skipped first pair leaves no leading
    // "&": a without a value and b of "x y" give "b=x%20y".
    if (!out.empty()) out += '&';
    out += key;
    out += '=';
    out += http_query::percent_encode(*value);
  }
  return out;
}

std::string registration_body(std::string_view redirect_uri) {
  Json body = Json::object();
  body["client_name"] = "Voro";
  body["redirect_uris"] = Json::array({std::string(redirect_uri)});
  body["grant_types"] = Json::array({"authorization_code", "refresh_token"});
  body["response_types"] = Json::array({"code"});
  body["token_endpoint_auth_method"] = "none";
  return json::dump(body, json::Layout::Compact);
}

std::string authorize_url(const AuthorizeRequest& r) {
  const char* joint = r.endpoint.find('?') == std::string::npos ? "?" : "&";
  return r.endpoint + joint +
         form_encode({{"response_type", "code"},
                      {"client_id", r.client_id},
                      {"redirect_uri", r.redirect_uri},
                      {"code_challenge", r.code_challenge},
                      {"code_challenge_method", "S256"},
                      {"state", r.state},
                      {"resource", r.resource},
                      {"scope", r.scope}});
}

std::string token_form(const CodeExchange& e) {
  return form_encode({{"grant_type", "authorization_code"},
                      {"code", e.code},
                      {"code_verifier", e.code_verifier},
                      {"redirect_uri", e.redirect_uri},
                      {"client_id", e.client_id},
                      {"client_secret", e.client_secret},
                      {"resource", e.resource}});
}

fetch::Request post_form(std::string url, std::string form) {
  fetch::Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = std::move(form);
  request.timeout = std::chrono::seconds(30);
  request.limit = 5'242'880;
  return request;
}

fetch::Request with_accept(fetch::Request request, std::string value) {
  request.headers.emplace_back("Accept", std::move(value));
  return request;
}

Status parse_token_response(mcp_oauth::Tokens& tokens, const Json& answer, std::uint64_t now_ms) {
  std::optional<std::string> access = text_member(answer, "access_token");
  // An empty access token counts as missing. The server's description is preferred to its bare
  // error code, and both may be absent.
  if (!access || access->empty()) {
    std::optional<std::string> why = text_member(answer, "error_description");
    if (!why) why = text_member(answer, "error");
    return Error(i18n::tr("The sign-in did not grant access: %{why}.", {{"why", why.value_or("no access_token")}}));
  }
  std::optional<std::string> type = text_member(answer, "token_type");
  // A missing type is accepted; a present one is compared without regard to case, so "Bearer"
  // passes too.
  if (type && central::uc::ascii_lower(*type) != "bearer") {
    return Error(i18n::tr("The sign-in returned an access type Voro does not use."));
  }
  tokens.access = std::move(*access);
  // An answer to a refresh may omit the refresh token, and the stored one then stays in use, so it
  // is not cleared here.
  if (std::optional<std::string> refresh = text_member(answer, "refresh_token"); refresh && !refresh->empty()) {
    tokens.refresh = std::move(*refresh);
  }
  auto expires = answer.find("expires_in");
  // Cleared first because the old expiry belonged to the access token just replaced. A text
  // "3600", a fraction or a negative number therefore leaves no expiry.
  tokens.exp.reset();
  if (expires != answer.end()) {
    if (expires->is_number_unsigned()) {
      tokens.exp = expiry(now_ms, expires->get<std::uint64_t>());
    } else if (expires->is_number_integer() && expires->get<std::int64_t>() >= 0) {
      tokens.exp = expiry(now_ms, static_cast<std::uint64_t>(expires->get<std::int64_t>()));
    }
  }
  if (std::optional<std::string> scope = text_member(answer, "scope")) tokens.scope = std::move(*scope);
  return {};
}

}  // namespace oauth
