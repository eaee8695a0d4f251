// cli/daemon/browser/hosts.h: the parts of a page's address that the
// takeover journal, the sealed sites and the visit records go by. Pure
// functions over texts; none fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace browser {

struct UrlParts {
  std::string scheme;  // lower case; empty when the text has no ":"
  std::string host;    // lower case, without port or user; brackets kept for IPv6
  std::string rest;    // path, query and fragment
};

// The address split by hand: the scheme before the first ":", the authority
// after "//" up to the first "/", "?" or "#".
UrlParts classify_url(std::string_view address);

// The host part: after "://" up to the first "/", "?" or "#" (port kept).
std::string url_host_part(std::string_view address);

// The scheme, "://" and the host part.
std::string origin(std::string_view address);

// Whether `host` is this machine (see is_loopback_host).
bool is_local_host(std::string_view host);

// The host of an http or https page that is not on this machine.
std::optional<std::string> external_http_host(std::string_view address);

// The one short form of an address in the agent's texts: "https://" or
// "http://" dropped, a bare host's final "/" dropped, cut to 120 characters
// ("data:" addresses to 40).
std::string display_url(std::string_view address);

// The registrable part of a host: its last two labels.
std::string base_domain(std::string_view host);

}  // namespace browser
