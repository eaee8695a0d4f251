// cli/daemon/oauth/pkce.h: the random values of a sign-in: the PKCE verifier
// with its S256 challenge, and the `state` that ties the browser's return to
// the sign-in that sent it. Read from /dev/urandom; a failed read is the
// system's error, never a weaker value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace oauth {

// base64url without padding.
std::string base64url(std::string_view bytes);

// n random bytes as base64url (43 characters for 32 bytes).
Result<std::string> random_token(std::size_t n);

struct Pkce {
  std::string verifier;   // 43 characters from 32 random bytes
  std::string challenge;  // base64url of the SHA-256 of the verifier
};
Result<Pkce> pkce_pair();
// The S256 challenge of `verifier`.
std::string pkce_challenge(std::string_view verifier);

}  // namespace oauth
