// cli/daemon/oauth/tokens.h: the stored access of a remote tool server after
// its browser sign-in, one file "mcp.<id>.oauth" per server in the secret
// store's folder (0600 in the 0700 folder, replaced through a temporary file
// and a rename). Every value of the record is a secret: each save rebuilds
// the masking index, and nothing here writes a value to a log or an error.
//
// The file is one compact JSON object with every key, null for an absent
// value:
//   {"access":…,"refresh":…,"exp":…,"client_id":…,"client_secret":…,
//    "token_endpoint":…,"resource":…,"scope":…}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mcp_oauth {

struct Tokens {
  std::string access;                  // sent to the server as a Bearer token
  std::optional<std::string> refresh;  // none when the sign-in server gave none
  std::optional<std::uint64_t> exp;    // when `access` expires, Unix ms
  std::string client_id;               // registered at sign-in
  std::optional<std::string> client_secret;
  std::string token_endpoint;          // where the access is renewed
  std::string resource;                // the protected resource, normalised
  std::optional<std::string> scope;

  friend bool operator==(const Tokens&, const Tokens&) = default;
};

// "mcp." + id + ".oauth".
std::string tokens_file(std::string_view id);

// The file's text of `tokens`.
std::string tokens_json(const Tokens& tokens);
// The record of a file's text; none when it is not such an object ("access",
// "client_id", "token_endpoint" and "resource" texts required; optional keys
// missing or null; unknown keys ignored; a key given twice refused).
std::optional<Tokens> parse_tokens(std::string_view text);

// Writes the record of server `id` and rebuilds the masking index. A file
// already there that cannot be read as a record is first set aside as
// "<file>.bad-<unix ms>", never overwritten. Fails with "Could not save the
// access on this Mac: %{e}" (translated).
Status save_tokens(std::string_view id, const Tokens& tokens);
// The record of server `id`; none, silently, when the file is missing,
// unreadable or not a record.
std::optional<Tokens> load_tokens(std::string_view id);

}  // namespace mcp_oauth
