// cli/daemon/browser/address.h: addresses as people type them, made into
// ones the browser opens.
#pragma once

#include <string>
#include <string_view>

namespace browser {

// The address to open for `typed`: a bare port is a page of localhost, a web
// scheme without its slashes gets them, any other scheme stays as typed, and
// a text without a scheme gets "http://" for a host of this machine
// (localhost, a name under .localhost, a loopback address) and "https://"
// otherwise. Never fails.
std::string normalize_url(std::string_view typed);

// Whether `host` (a URL's host, with or without IPv6 brackets) is this
// machine by name or loopback address: "localhost", a name ending in
// ".localhost", an IPv4 address whose first byte is 0 or 127 (also mapped
// into IPv6), and the IPv6 unspecified and loopback addresses.
bool is_loopback_host(std::string_view host);

}  // namespace browser
