// tests/support/sign_in_stub.h: a remote tool server that asks for a browser
// sign-in, and its sign-in server, on 127.0.0.1; with the form readers the
// sign-in tests share. Header-only: it uses the daemon's PKCE check, which
// only the daemon's tests link.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/oauth/pkce.h"
#include "tests/support/http_server.h"

namespace test_support {

using Form = std::map<std::string, std::string>;

// Turns each %XX into the byte it stands for, so "%2F" gives "/". A '%' with fewer than two
// characters after it is copied as it stands, and so is '+', which is not read as a space.
inline std::string decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits on '&', then on the first '=' of each pair, and decodes name and value only after the
// split, so an encoded '&' or '=' stays inside its value. "a=1&b" gives a as "1" and b as an empty
// text; a repeated name keeps its last value.
inline Form form_of(std::string_view text) {
  Form out;
  while (!text.empty()) {
    const std::string_view pair = text.substr(0, text.find('&'));
    const std::size_t eq = pair.find('=');
    out[decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    // Drops the pair and its '&'. The last pair has no '&', so the length is capped at what is
    // left.
    text.remove_prefix(std::min(text.size(), pair.size() + 1));
  }
  return out;
}

inline Form query_of(const std::string& target) {
  const std::size_t mark = target.find('?');
  return mark == std::string::npos ? Form() : form_of(std::string_view(target).substr(mark + 1));
}

// An MCP server at /mcp that answers only "Bearer good-token", and the
// sign-in server that grants it, on one port. It registers clients as
// "client-7" and counts the registrations; the authorization accepts that
// client or `preset`.
class SignInStub {
  using Json = nlohmann::ordered_json;
 public:
  explicit SignInStub(std::string preset = "preset") : preset_(std::move(preset)) {}
  std::string url(std::string_view path) const { return http.url(path); }
  std::vector<HttpServer::Request> requests() const { return http.requests(); }
  // Worked out from the server's list of requests by target alone, so a registration answered with
  // 400 counts too.
  std::size_t registrations() const {
    std::size_t n = 0;
    for (const HttpServer::Request& r : requests()) n += r.target == "/register" ? 1 : 0;
    return n;
  }

 private:
  // Plays both servers, by path. A client goes from the 401 of /mcp to the resource metadata, from
  // there to the sign-in server's metadata, then through /register (unless it uses the preset id),
  // /authorize and /token, and back to /mcp with the token.
  HttpServer::Response handle(const HttpServer::Request& r) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    const std::string origin = url("");
    if (path == "/mcp") return mcp(r);
    if (path == "/.well-known/oauth-protected-resource/mcp") {
      return HttpServer::json(
          Json{{"resource", url("/mcp")}, {"authorization_servers", {origin}}, {"scopes_supported", {"tools"}}}.dump());
    }
    if (path == "/.well-known/oauth-authorization-server") {
      return HttpServer::json(Json{{"issuer", origin},
                                   {"authorization_endpoint", url("/authorize")},
                                   {"token_endpoint", url("/token")},
                                   {"registration_endpoint", url("/register")},
                                   {"code_challenge_methods_supported", {"S256"}}}
                                  .dump());
    }
    // /authorize and /token share the challenge, so the lock is held from here on; the paths above
    // touch no shared state of this class.
    std::lock_guard<std::mutex> lock(mu);
    if (path == "/register") {
      // With exceptions off, a body that is not JSON becomes a discarded value, which is no object
      // and so ends in the 400 below.
      const Json body = Json::parse(r.body, nullptr, false);
      if (!body.is_object() || !body["redirect_uris"].is_array()) return HttpServer::json("{}", 400);
      return HttpServer::json(R"({"client_id":"client-7"})", 201);
    }
    if (path == "/authorize") {
      const Form q = query_of(r.target);
      const bool known = q.count("client_id") != 0 && (q.at("client_id") == "client-7" || q.at("client_id") == preset_);
      if (!known || q.at("code_challenge_method") != "S256") {
        return HttpServer::json("{}", 400);
      }
      // Only the latest challenge is kept: a second authorization replaces the first, whose
      // verifier then no longer matches at /token.
      challenge = q.at("code_challenge");
      // There is no page to click through: the redirect carries the code at once, with the
      // client's own state for it to compare.
      return HttpServer::Response{
          .status = 302, .headers = {{"Location", q.at("redirect_uri") + "?code=code-1&state=" + q.at("state")}}};
    }
    if (path == "/token") {
      const Form f = form_of(r.body);
      // The challenge is computed again from the verifier and must equal the one /authorize kept.
      // A form without a code, such as one that refreshes a token, gets invalid_grant as well.
      if (f.count("code") == 0 || f.at("code") != "code-1" || oauth::pkce_challenge(f.at("code_verifier")) != challenge) {
        return HttpServer::json(R"({"error":"invalid_grant"})", 400);
      }
      return HttpServer::json(
          R"({"access_token":"good-token","token_type":"Bearer","expires_in":3600,"refresh_token":"refresh-9"})");
    }
    return HttpServer::Response{.status = 404};
  }

  HttpServer::Response mcp(const HttpServer::Request& r) {
    // The header of the 401 tells the client where the resource metadata lies, which is where its
    // sign-in begins.
    if (r.header("Authorization") != "Bearer good-token") {
      return HttpServer::Response{
          .status = 401,
          .headers = {{"WWW-Authenticate",
                       "Bearer resource_metadata=\"" + url("/.well-known/oauth-protected-resource/mcp") + "\""}}};
    }
    const Json message = Json::parse(r.body, nullptr, false);
    // A JSON-RPC message without an id is a notification: it is accepted with 202 and gets no
    // result.
    if (!message.contains("id")) return HttpServer::Response{.status = 202};
    const std::string method = message.value("method", "");
    // A method not named below is answered with this empty object, not with an error.
    Json result = Json::object();
    if (method == "initialize") {
      result = {{"protocolVersion", "2025-06-18"}, {"capabilities", {{"tools", Json::object()}}},
                {"serverInfo", {{"name", "protected"}, {"version", "1"}}}};
    } else if (method == "tools/list") {
      result = {{"tools", Json::array({{{"name", "echo"},
                                        {"inputSchema", {{"type", "object"}}}}})}};
    } else if (method == "tools/call") {
      const std::string text = message["params"]["arguments"].value("text", "");
      result = {{"content", Json::array({{{"type", "text"}, {"text", "echo: " + text}}})}};
    }
    return HttpServer::json(Json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}.dump());
  }

  std::string preset_;
  std::mutex mu;
  std::string challenge;  // guarded by mu
  // Declared last, so that the preset, the mutex and the challenge exist before a request can
  // reach handle, and the server is destroyed before them.
  HttpServer http{[this](const HttpServer::Request& r) { return handle(r); }};
};


}  // namespace test_support
