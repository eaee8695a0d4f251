// cli/daemon/oauth/metadata.h: what a protected server and its sign-in
// server say about signing in: the Bearer challenge of a refusal, the
// protected-resource metadata and the sign-in server's metadata, each read
// and checked so that a sign-in never goes to an address the server's own
// documents do not name. Error texts are translated for the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace oauth {

// The text member `key` of an object; none for a missing or other member, or
// when `value` is no object.
std::optional<std::string> text_member(const nlohmann::ordered_json& value, const char* key);

// The parameters of a Bearer challenge that a sign-in uses.
struct Challenge {
  std::optional<std::string> resource_metadata;
  std::optional<std::string> scope;
  std::optional<std::string> error;
};

// The Bearer challenge of a WWW-Authenticate value (scheme in any case;
// values quoted or bare); none when the value holds no Bearer challenge.
std::optional<Challenge> parse_www_authenticate(std::string_view header);

struct ResourceMetadata {
  std::vector<std::string> authorization_servers;  // allowed addresses only
  std::string resource;                            // normalised
  std::vector<std::string> scopes_supported;
};

// The document's sign-in servers and resource, checked against the address
// of the server it describes: a resource of another origin, or of a path that
// does not contain the server's, is refused.
Result<ResourceMetadata> read_resource_metadata(const nlohmann::ordered_json& document, std::string_view server_url);

struct ServerMetadata {
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> registration_endpoint;
  bool client_id_metadata_document_supported = false;
};

// The endpoints of a sign-in server's document once it names `issuer`,
// accepts PKCE S256 and gives allowed authorization and token addresses; the
// first failed check otherwise.
Result<ServerMetadata> check_server_metadata(const nlohmann::ordered_json& document, std::string_view issuer);

}  // namespace oauth
