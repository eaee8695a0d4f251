// core/browser/typed_address.h: addresses as agents and users type them (a
// bare port, a host and port without a scheme, a route name of the local
// proxy, a web scheme without its slashes) made into ones the browser opens,
// and the host of a site typed into a project's browser settings. Pure
// functions; nothing fails.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tools {

// A route of the local reverse proxy, as its lookup gives it.
struct ProxyRoute {
  std::string name;    // lower case
  std::string domain;  // the proxy's local domain, under ".localhost"
  std::uint16_t port = 0;
};
// The running proxy's route of that name (lower case), or none.
using FindRoute = std::function<std::optional<ProxyRoute>(std::string_view name)>;

// The address to open for `typed`, in this order: a proxy route's name
// (before any "/", without "." or ":") gives "http://<name>.<domain>:<port>/"
// and the rest; one to five digits (before "#", "/" or "?") are a port of
// localhost; "http:" or "https:" without "//" comes back as the URL
// standard writes it; any other scheme followed by "//", and the data,
// blob, about, chrome, javascript and view-source schemes, stay as typed;
// anything else gets "http://" when its host is this computer by name or
// loopback address, "https://" otherwise. Digits alone are a name there,
// never the one-number form of an IPv4 address.
std::string normalize_url(std::string_view typed, const FindRoute& find_route = {});

}  // namespace tools

// The host of a site the user typed ("https://" put in front when it has no
// "://"), as classify_url gives it; none when it is empty, holds white
// space, or has no "." and is not a bracketed IPv6 address.
std::optional<std::string> site_host(std::string_view typed);
