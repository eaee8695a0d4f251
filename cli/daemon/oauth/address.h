// cli/daemon/oauth/address.h: the addresses of a browser sign-in: which ones
// may receive a sign-in request at all, their comparable form, and where the
// well-known metadata documents of a protected resource and of its sign-in
// server lie. Pure text functions; none reaches the network.
//
// An address is what http_address::parse reads; user information is dropped
// from every form made here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace oauth {

// True for an https address with a host, or an http address whose host is
// 127.0.0.1, localhost or [::1]: nothing else may carry a sign-in (the same
// rule as every request that carries credentials).
bool is_allowed_address(std::string_view text);

// The scheme and host (port included) in lower case, then the path without
// query, fragment or trailing "/"; `text` unchanged when it is no address.
std::string normalize_address(std::string_view text);

// Where a protected resource's metadata may be: origin + the well-known
// path + the address's path, then origin + the well-known path alone (only
// the latter when the path is empty). Empty when `address` is no address.
std::vector<std::string> resource_metadata_urls(std::string_view address);

// Where a sign-in server's metadata may be, for its issuer: the OAuth
// well-known path and the OpenID one inserted before the issuer's path, then
// the OpenID one after it; two candidates when the path is empty.
std::vector<std::string> server_metadata_urls(std::string_view issuer);

}  // namespace oauth
