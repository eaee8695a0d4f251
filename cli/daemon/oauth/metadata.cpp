/*
 * Turns what a server says about its sign-in into checked values. parse_www_authenticate scans a
 * refusal's header, read_resource_metadata picks the sign-in servers and the resource, and
 * check_server_metadata picks the endpoints of one sign-in server. The two document readers treat
 * a member of the wrong type as absent, then decide whether that absence is an error. Addresses
 * are normalised before they are compared, so that spelling alone does not cause a mismatch.
 */
#include "cli/daemon/oauth/metadata.h"

#include <nlohmann/json.hpp>

#include "cli/daemon/oauth/address.h"
#include "core/central/unicode.h"
#include "core/i18n.h"

namespace oauth {
namespace {

using Json = nlohmann::ordered_json;
using i18n::tr;

bool space_or_comma(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n'; }

// A quoted string from `at` (the opening quote), backslash escapes undone.
std::string quoted(std::string_view text, std::size_t& at) {
  // Leaves `at` just past the closing quote, where the caller resumes. The text "a\"b" in quotes
  // yields a"b, and a string that is never closed yields everything up to the end.
  std::string out;
  for (++at; at < text.size() && text[at] != '"'; ++at) {
    if (text[at] == '\\' && at + 1 < text.size()) ++at;
    out += text[at];
  }
  if (at < text.size()) ++at;
  return out;
}

std::vector<std::string> texts_of(const Json& document, const char* key) {
  std::vector<std::string> out;
  if (!document.is_object()) return out;
  auto it = document.find(key);
  if (it == document.end() || !it->is_array()) return out;
  for (const Json& item : *it) {
    // Items that are not text are skipped, so one odd entry does not discard the rest of the list.
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// The part of a normalised address after its origin.
std::string_view path_of(std::string_view normalized) {
  const std::size_t sep = normalized.find("://");
  if (sep == std::string_view::npos) return {};
  const std::size_t slash = normalized.find('/', sep + 3);
  return slash == std::string_view::npos ? std::string_view() : normalized.substr(slash);
}

std::string_view origin_of(std::string_view normalized) {
  return normalized.substr(0, normalized.size() - path_of(normalized).size());
}

}  // namespace

std::optional<std::string> text_member(const Json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<Challenge> parse_www_authenticate(std::string_view header) {
  std::optional<Challenge> bearer;
  bool in_bearer = false;
  std::size_t at = 0;
  // Each round reads one token and decides by the next non-blank character: "=" makes it a
  // parameter, anything else a scheme. In 'Basic realm="x", Bearer scope="a b"', Basic is a
  // scheme, realm is read and dropped, Bearer opens the challenge and scope becomes "a b".
  while (at < header.size()) {
    while (at < header.size() && space_or_comma(header[at])) ++at;
    const std::size_t start = at;
    while (at < header.size() && !space_or_comma(header[at]) && header[at] != '=') ++at;
    const std::string_view token = header.substr(start, at - start);
    std::size_t look = at;
    while (look < header.size() && (header[look] == ' ' || header[look] == '\t')) ++look;
    if (look < header.size() && header[look] == '=' && !token.empty()) {
      at = look + 1;
      while (at < header.size() && (header[at] == ' ' || header[at] == '\t')) ++at;
      std::string value;
      if (at < header.size() && header[at] == '"') {
        value = quoted(header, at);
      } else {
        const std::size_t from = at;
        while (at < header.size() && !space_or_comma(header[at])) ++at;
        value = std::string(header.substr(from, at - from));
      }
      // Parameters of other schemes are still consumed, so that their values are not mistaken for
      // scheme names. This test also guarantees that `bearer` holds a value below.
      if (!in_bearer) continue;
      const std::string name = central::uc::ascii_lower(token);
      if (name == "resource_metadata") bearer->resource_metadata = value;
      if (name == "scope") bearer->scope = value;
      if (name == "error") bearer->error = value;
      continue;
    }
    if (token.empty()) {
      ++at;  // a stray "=" of a token68 value
      continue;
    }
    // A new scheme: a Bearer challenge ends at the next one.
    if (bearer) break;
    in_bearer = central::uc::ascii_lower(token) == "bearer";
    if (in_bearer) bearer = Challenge{};
  }
  return bearer;
}

Result<ResourceMetadata> read_resource_metadata(const Json& document, std::string_view server_url) {
  ResourceMetadata out;
  for (std::string& address : texts_of(document, "authorization_servers")) {
    // Addresses that are not allowed are dropped one by one; the document fails only when none is
    // left.
    if (is_allowed_address(address)) out.authorization_servers.push_back(std::move(address));
  }
  if (out.authorization_servers.empty()) return Error(tr("The server does not say where to sign in."));
  const std::string server = normalize_address(server_url);
  std::optional<std::string> resource = text_member(document, "resource");
  if (resource) {
    const std::string claimed = normalize_address(*resource);
    // Two texts without "://" would each be their own origin and could compare equal, so the
    // separator is required explicitly.
    const bool same_origin = origin_of(claimed) == origin_of(server) && claimed.find("://") != std::string::npos;
    // The added slashes make the prefix test stop at whole path segments: a claimed "/mcp" covers
    // "/mcp/x" but not "/mcp2", since "/mcp2/" does not start with "/mcp/".
    const std::string server_path = std::string(path_of(server)) + "/";
    if (!same_origin || !server_path.starts_with(std::string(path_of(claimed)) + "/")) {
      return Error(tr("The server pointed to the sign-in of another address."));
    }
    out.resource = claimed;
  } else {
    out.resource = server;
  }
  out.scopes_supported = texts_of(document, "scopes_supported");
  return out;
}

Result<ServerMetadata> check_server_metadata(const Json& document, std::string_view issuer) {
  std::optional<std::string> named = text_member(document, "issuer");
  // The document must name the issuer it was asked about; otherwise one server's document could
  // supply endpoints under another's name.
  if (!named || named->empty() || normalize_address(*named) != normalize_address(issuer)) {
    return Error(tr("The sign-in server answered with another address."));
  }
  const std::vector<std::string> methods = texts_of(document, "code_challenge_methods_supported");
  // A missing list is refused just like one without S256, because texts_of returns an empty list
  // for both.
  if (std::find(methods.begin(), methods.end(), "S256") == methods.end()) {
    return Error(tr("This server's sign-in does not accept PKCE S256; Voro does not sign in through it."));
  }
  ServerMetadata out;
  std::optional<std::string> authorize = text_member(document, "authorization_endpoint");
  if (!authorize || !is_allowed_address(*authorize)) {
    return Error(tr("This server's sign-in does not say where to authorize."));
  }
  out.authorization_endpoint = *authorize;
  std::optional<std::string> token = text_member(document, "token_endpoint");
  if (!token || !is_allowed_address(*token)) return Error(tr("This server's sign-in does not say where to get access."));
  out.token_endpoint = *token;
  std::optional<std::string> registration = text_member(document, "registration_endpoint");
  // Registration is optional, so an address that is not allowed is left out instead of failing the
  // document.
  if (registration && is_allowed_address(*registration)) out.registration_endpoint = *registration;
  auto cimd = document.find("client_id_metadata_document_supported");
  // Calling find here relies on the document being an object, which the issuer check has already
  // established. Only a literal true counts.
  out.client_id_metadata_document_supported = cimd != document.end() && cimd->is_boolean() && cimd->get<bool>();
  return out;
}

}  // namespace oauth
