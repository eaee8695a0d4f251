// The pure texts of a sign-in: which addresses may carry one, where the
// metadata lies, what a challenge and the two metadata documents say, and
// the forms, addresses and token answers exchanged.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/oauth/address.h"
#include "cli/daemon/oauth/forms.h"
#include "cli/daemon/oauth/metadata.h"
#include "cli/daemon/oauth/pkce.h"

namespace {

using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;

TEST(OauthAddress, OnlyHttpsOrLoopbackHttpMayCarryASignIn) {
  const std::pair<const char*, bool> cases[] = {
      {"https://auth.example/authorize", true},
      {"HTTPS://Auth.Example", false},
      {"https://user@auth.example:8443/x", true},
      {"http://127.0.0.1:8080/callback", true},
      {"http://LOCALHOST/x", true},
      {"http://[::1]:9/x", true},
      {"http://user@localhost:3", true},
      {"https://", false},
      {"https:///path", false},
      {"http://auth.example/x", false},
      {"http://127.0.0.1.evil.example/x", false},
      {"ftp://auth.example", false},
      {"auth.example/x", false},
      {"", false},
  };
  for (const auto& [text, allowed] : cases) EXPECT_EQ(oauth::is_allowed_address(text), allowed) << text;
}

TEST(OauthAddress, NormalisesSchemeHostAndPathOnly) {
  // Scheme and host become lower case, but the path keeps its capitals because paths may differ by
  // case. The closing slash, query and fragment go, and the port stays even though 443 is the
  // default for https.
  EXPECT_EQ(oauth::normalize_address("HTTPS://Example.COM:443/Path/?q=1#f"), "https://example.com:443/Path");
  EXPECT_EQ(oauth::normalize_address("https://a.example/"), "https://a.example");
  // The user part is dropped, so it cannot make two forms of one address differ.
  EXPECT_EQ(oauth::normalize_address("https://me@a.example/mcp"), "https://a.example/mcp");
  // Text that does not parse comes back unchanged; there is no error to check for.
  EXPECT_EQ(oauth::normalize_address("not an address"), "not an address");
}

TEST(OauthAddress, MetadataCandidates) {
  // The order matters: the candidate for the exact path comes before the one for the whole host.
  // The well-known part goes between host and path. With an empty path the two would be the same,
  // so only one is returned.
  EXPECT_EQ(oauth::resource_metadata_urls("https://a.example/tools/mcp/?x=1"),
            (Strings{"https://a.example/.well-known/oauth-protected-resource/tools/mcp",
                     "https://a.example/.well-known/oauth-protected-resource"}));
  EXPECT_EQ(oauth::resource_metadata_urls("http://127.0.0.1:5/"),
            (Strings{"http://127.0.0.1:5/.well-known/oauth-protected-resource"}));
  EXPECT_TRUE(oauth::resource_metadata_urls("nowhere").empty());
  // A path gives three candidates, the last with the OpenID document placed after the path.
  // Without a path the two OpenID forms coincide, which leaves two.
  EXPECT_EQ(oauth::server_metadata_urls("https://as.example/tenant"),
            (Strings{"https://as.example/.well-known/oauth-authorization-server/tenant",
                     "https://as.example/.well-known/openid-configuration/tenant",
                     "https://as.example/tenant/.well-known/openid-configuration"}));
  EXPECT_EQ(oauth::server_metadata_urls("https://as.example"),
            (Strings{"https://as.example/.well-known/oauth-authorization-server",
                     "https://as.example/.well-known/openid-configuration"}));
}

TEST(OauthChallenge, FindsTheBearerChallengeAmongOthers) {
  struct Case {
    const char* header;
    bool bearer;
    std::optional<std::string> metadata, scope, error;
  };
  // The scheme name is matched in any case and values may come without quotes. The comma inside
  // the quoted realm must not split the header, nor the "==" of the Basic credentials pass for a
  // parameter. In the DPoP case the second scope belongs to DPoP, so Bearer keeps "one". A bare
  // "Bearer" is still a challenge, only with nothing set.
  const Case cases[] = {
      {R"(Bearer resource_metadata="https://a.example/.well-known/oauth-protected-resource", scope="read write")",
       true, "https://a.example/.well-known/oauth-protected-resource", "read write", std::nullopt},
      {"bearer error=invalid_token,scope=files", true, std::nullopt, "files", "invalid_token"},
      {R"(Basic realm="x, y", Bearer scope="s")", true, std::nullopt, "s", std::nullopt},
      {R"(Basic dXNlcjpwYXNz==, Bearer error="a \"quoted\" word")", true, std::nullopt, std::nullopt,
       "a \"quoted\" word"},
      {R"(Bearer scope="one", DPoP algs="ES256", scope="two")", true, std::nullopt, "one", std::nullopt},
      {"Bearer", true, std::nullopt, std::nullopt, std::nullopt},
      {R"(Basic realm="x")", false, std::nullopt, std::nullopt, std::nullopt},
      {"", false, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    std::optional<oauth::Challenge> got = oauth::parse_www_authenticate(c.header);
    ASSERT_EQ(got.has_value(), c.bearer);
    if (!got) continue;
    EXPECT_EQ(got->resource_metadata, c.metadata);
    EXPECT_EQ(got->scope, c.scope);
    EXPECT_EQ(got->error, c.error);
  }
}

TEST(OauthResourceMetadata, KeepsTheSignInWithinTheServersAddress) {
  // Written with capitals so that the checks below hold only if both addresses are normalised
  // before they are compared.
  const std::string server = "https://Tools.Example/mcp";
  // One list entry is plain http and one is a number, and the scopes hold a number too. Unusable
  // entries are passed over and do not fail the document.
  const Json good = {{"resource", "https://tools.example/mcp"},
                     {"authorization_servers", {"http://evil.example", "https://auth.example", 5}},
                     {"scopes_supported", {"files", 1, "mail"}}};
  Result<oauth::ResourceMetadata> read = oauth::read_resource_metadata(good, server);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->authorization_servers, (Strings{"https://auth.example"}));
  EXPECT_EQ(read->resource, "https://tools.example/mcp");
  EXPECT_EQ(read->scopes_supported, (Strings{"files", "mail"}));

  // The resource may be wider than the server's address, here the whole host. The wider value is
  // what comes back, not the server's own address.
  Json root = good;
  root["resource"] = "https://tools.example/";
  ASSERT_TRUE(oauth::read_resource_metadata(root, server));
  EXPECT_EQ(oauth::read_resource_metadata(root, server)->resource, "https://tools.example");
  // Without a resource the normalised server address stands in for it.
  Json absent = good;
  absent.erase("resource");
  EXPECT_EQ(oauth::read_resource_metadata(absent, server)->resource, "https://tools.example/mcp");

  // A list whose entries are all unusable counts as no list, and so does a null document. "/mcp2"
  // fails although "/mcp" is the start of its text, and a different scheme alone is enough to
  // refuse.
  const std::pair<Json, const char*> refused[] = {
      {Json{{"authorization_servers", {"http://auth.example"}}}, "The server does not say where to sign in."},
      {Json(nullptr), "The server does not say where to sign in."},
      {Json{{"resource", "https://other.example/mcp"}, {"authorization_servers", {"https://auth.example"}}},
       "The server pointed to the sign-in of another address."},
      {Json{{"resource", "https://tools.example/mcp2"}, {"authorization_servers", {"https://auth.example"}}},
       "The server pointed to the sign-in of another address."},
      {Json{{"resource", "http://tools.example/mcp"}, {"authorization_servers", {"https://auth.example"}}},
       "The server pointed to the sign-in of another address."},
  };
  for (const auto& [document, text] : refused) {
    Result<oauth::ResourceMetadata> got = oauth::read_resource_metadata(document, server);
    ASSERT_FALSE(got) << document.dump();
    EXPECT_EQ(got.error().text(), text);
  }
}

TEST(OauthServerMetadata, ChecksIssuerPkceAndEndpoints) {
  const Json good = {{"issuer", "https://auth.example/"},
                     {"authorization_endpoint", "https://auth.example/authorize"},
                     {"token_endpoint", "https://auth.example/token"},
                     {"registration_endpoint", "https://auth.example/register"},
                     {"code_challenge_methods_supported", {"plain", "S256"}},
                     {"client_id_metadata_document_supported", true}};
  // The issuer's closing slash and the capitals in the expected address make no difference, since
  // both sides are normalised.
  Result<oauth::ServerMetadata> read = oauth::check_server_metadata(good, "https://Auth.Example");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->authorization_endpoint, "https://auth.example/authorize");
  EXPECT_EQ(read->token_endpoint, "https://auth.example/token");
  EXPECT_EQ(read->registration_endpoint, "https://auth.example/register");
  EXPECT_TRUE(read->client_id_metadata_document_supported);

  Json plain_registration = good;
  plain_registration["registration_endpoint"] = "http://auth.example/register";
  // Registration is optional, so a plain http endpoint is merely left out and the document still
  // passes. The authorization endpoint gets no such leniency in the cases below.
  EXPECT_FALSE(oauth::check_server_metadata(plain_registration, "https://auth.example")->registration_endpoint);

  // A null value removes the key, so the token_endpoint case below tests an absent field, not a
  // null one.
  auto with = [&](const char* key, Json value) {
    Json changed = good;
    if (value.is_null()) changed.erase(key);
    else changed[key] = std::move(value);
    return changed;
  };
  // Each document departs from the good one in a single field, so the message shows which check
  // refused it.
  const std::pair<Json, const char*> refused[] = {
      {with("issuer", "https://other.example"), "The sign-in server answered with another address."},
      {with("issuer", ""), "The sign-in server answered with another address."},
      {with("code_challenge_methods_supported", Json::array({"plain"})),
       "This server's sign-in does not accept PKCE S256; Voro does not sign in through it."},
      {with("authorization_endpoint", "http://auth.example/authorize"),
       "This server's sign-in does not say where to authorize."},
      {with("token_endpoint", nullptr), "This server's sign-in does not say where to get access."},
  };
  for (const auto& [document, text] : refused) {
    Result<oauth::ServerMetadata> got = oauth::check_server_metadata(document, "https://auth.example");
    ASSERT_FALSE(got) << document.dump();
    EXPECT_EQ(got.error().text(), text);
  }
}

TEST(OauthForms, EncodeOnlyPresentValues) {
  // A space becomes %20, not "+", and é becomes its two UTF-8 bytes. A value that is not set drops
  // its key as well, while an empty text keeps it as "empty=".
  EXPECT_EQ(oauth::form_encode({{"a", "b c"}, {"skip", std::nullopt}, {"x", "é~-._/+="}, {"empty", ""}}),
            "a=b%20c&x=%C3%A9~-._%2F%2B%3D&empty=");
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(oauth::registration_body("http://127.0.0.1:4000/callback"),
            R"({"client_name":"Voro","redirect_uris":["http://127.0.0.1:4000/callback"],)"
            R"("grant_types":["authorization_code","refresh_token"],"response_types":["code"],)"
            R"("token_endpoint_auth_method":"none"})");
  oauth::AuthorizeRequest request{"https://auth.example/authorize", "client 1", "http://127.0.0.1:4000/callback",
                                  "chal", "st", "https://tools.example/mcp", std::nullopt};
  // The scope is not set in this request, so no scope parameter appears at all.
  EXPECT_EQ(oauth::authorize_url(request),
            "https://auth.example/authorize?response_type=code&client_id=client%201"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A4000%2Fcallback&code_challenge=chal"
            "&code_challenge_method=S256&state=st&resource=https%3A%2F%2Ftools.example%2Fmcp");
  // The endpoint already has a query here, so the parameters must be joined on with "&"; a second
  // "?" would spoil the address.
  request.endpoint = "https://auth.example/authorize?tenant=a";
  request.scope = "files mail";
  const std::string with_query = oauth::authorize_url(request);
  EXPECT_TRUE(with_query.starts_with("https://auth.example/authorize?tenant=a&response_type=code&")) << with_query;
  EXPECT_TRUE(with_query.ends_with("&scope=files%20mail")) << with_query;
  // The client secret is not set, so its field is absent from the form, not sent empty.
  EXPECT_EQ(oauth::token_form({"c0de", "verif", "http://127.0.0.1:9/callback", "cid", std::nullopt, "https://t.example"}),
            "grant_type=authorization_code&code=c0de&code_verifier=verif"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcallback&client_id=cid&resource=https%3A%2F%2Ft.example");
  EXPECT_NE(oauth::token_form({"c", "v", "r", "cid", "sec ret", "x"}).find("&client_id=cid&client_secret=sec%20ret&"),
            std::string::npos);
}

TEST(OauthTokenAnswer, UpdatesTheRecordOrSaysWhyNot) {
  // Holds an old value for everything an answer may change, so that the tests can tell kept,
  // replaced and cleared fields apart.
  mcp_oauth::Tokens base{"old-access", "old-refresh", 5, "cid", std::nullopt, "https://a/token", "https://t", "s"};
  const std::uint64_t now = 1'000'000;

  mcp_oauth::Tokens t = base;
  ASSERT_TRUE(oauth::parse_token_response(
      t, Json{{"access_token", "new"}, {"token_type", "Bearer"}, {"refresh_token", "r2"}, {"expires_in", 3600},
              {"scope", "files"}},
      now));
  EXPECT_EQ(t.access, "new");
  EXPECT_EQ(t.refresh, "r2");
  // The lifetime comes in seconds and the record holds milliseconds: 3600 becomes 3'600'000, added
  // to now for 4'600'000.
  EXPECT_EQ(t.exp, now + 3'600'000);
  EXPECT_EQ(t.scope, "files");

  t = base;
  // An answer may leave things out. An empty refresh token does not wipe the old one and a missing
  // scope keeps "s", but a missing lifetime clears the old expiry, because that belonged to the
  // replaced access token. A missing token type is accepted.
  ASSERT_TRUE(oauth::parse_token_response(t, Json{{"access_token", "new"}, {"refresh_token", ""}}, now));
  EXPECT_EQ(t.refresh, "old-refresh");
  EXPECT_EQ(t.exp, std::nullopt);
  EXPECT_EQ(t.scope, "s");
  // A negative, fractional or textual lifetime is treated as absent: access is still granted, only
  // without a known expiry.
  for (Json odd : {Json(-5), Json(1.5), Json("60")}) {
    t = base;
    ASSERT_TRUE(oauth::parse_token_response(t, Json{{"access_token", "new"}, {"expires_in", odd}}, now));
    EXPECT_EQ(t.exp, std::nullopt) << odd.dump();
  }

  // The message prefers the server's description, then its error code, then the lack of a token.
  // The "mac" answer does carry an access token, so the type has to be checked before anything is
  // stored.
  const std::pair<Json, const char*> refused[] = {
      {Json{{"error", "invalid_grant"}, {"error_description", "The code expired"}},
       "The sign-in did not grant access: The code expired."},
      {Json{{"error", "invalid_grant"}}, "The sign-in did not grant access: invalid_grant."},
      {Json{{"access_token", ""}}, "The sign-in did not grant access: no access_token."},
      {Json(nullptr), "The sign-in did not grant access: no access_token."},
      {Json{{"access_token", "a"}, {"token_type", "mac"}}, "The sign-in returned an access type Voro does not use."},
  };
  for (const auto& [answer, text] : refused) {
    t = base;
    Status got = oauth::parse_token_response(t, answer, now);
    ASSERT_FALSE(got) << answer.dump();
    EXPECT_EQ(got.error().text(), text);
    // A refused answer leaves the whole record as it was, so a failed refresh does not cost the
    // tokens already held.
    EXPECT_EQ(t, base);
  }
}

TEST(OauthPkce, MatchesTheStandardsExamples) {
  // The challenge is the SHA-256 hash of the verifier's text, not of the bytes it encodes, written
  // in unpadded base64url.
  EXPECT_EQ(oauth::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The lengths cover each remainder of three bytes, and no "=" is added: "f" gives "Zg". The last
  // pair yields the two characters in which this alphabet differs from plain base64, "-" and "_".
  const std::pair<std::string, const char*> vectors[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff", "-_8"}};
  for (const auto& [bytes, text] : vectors) EXPECT_EQ(oauth::base64url(bytes), text);

  Result<oauth::Pkce> a = oauth::pkce_pair();
  Result<oauth::Pkce> b = oauth::pkce_pair();
  ASSERT_TRUE(a && b);
  // 43 characters are what 32 bytes take without padding: 256 bits at 6 per character, rounded up.
  EXPECT_EQ(a->verifier.size(), 43u);
  EXPECT_NE(a->verifier, b->verifier);
  EXPECT_EQ(a->challenge, oauth::pkce_challenge(a->verifier));
  // The argument counts random bytes, not characters, so 32 gives a text of 43.
  Result<std::string> state = oauth::random_token(32);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->size(), 43u);
}

}  // namespace
