// cli/daemon/oauth/forms.h: the texts a sign-in sends (the registration of
// its client, the authorization address the browser opens, the token form)
// and the reading of a token answer into the stored record. Pure: no
// request is made here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/oauth/tokens.h"
#include "core/http/fetch.h"
#include "core/result.h"

namespace oauth {

// Key and value pairs of a form; a pair without a value is left out.
using FormPairs = std::vector<std::pair<std::string, std::optional<std::string>>>;

// "key=value" pairs joined with "&": keys as given, values percent-encoded
// byte by byte (letters, digits and - . _ ~ kept; a space is "%20").
std::string form_encode(const FormPairs& pairs);

// The dynamic client registration of a public client that returns to
// `redirect_uri`, as compact JSON.
std::string registration_body(std::string_view redirect_uri);

struct AuthorizeRequest {
  std::string endpoint;
  std::string client_id;
  std::string redirect_uri;
  std::string code_challenge;
  std::string state;
  std::string resource;
  std::optional<std::string> scope;
};
// The address the browser opens: the endpoint, "?" (or "&" when it already
// has a query) and the form of the request with PKCE method S256.
std::string authorize_url(const AuthorizeRequest& request);

struct CodeExchange {
  std::string code;
  std::string code_verifier;
  std::string redirect_uri;
  std::string client_id;
  std::optional<std::string> client_secret;
  std::string resource;
};
// The form that trades the browser's code for an access.
std::string token_form(const CodeExchange& exchange);

// A POST of `form` to a token endpoint: the form's content type, 30 s and
// at most 5,242,880 bytes of answer.
fetch::Request post_form(std::string url, std::string form);
// `request` with the header "Accept" of `value` added after the others.
fetch::Request with_accept(fetch::Request request, std::string value);

// Applies a token answer to `tokens` at `now_ms`: a usable "access_token"
// replaces the access, a non-empty "refresh_token" the refresh token, a
// non-negative whole "expires_in" sets the expiry (anything else clears it),
// a text "scope" the scope. An answer without an access, or of a token type
// other than bearer, fails with its translated text and changes nothing.
Status parse_token_response(mcp_oauth::Tokens& tokens, const nlohmann::ordered_json& answer, std::uint64_t now_ms);

}  // namespace oauth
