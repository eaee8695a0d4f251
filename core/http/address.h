// core/http/address.h: the parts of an http or https address, as the HTTP
// requests that carry credentials check them before sending anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http_address {

struct Address {
  std::string scheme;  // as written, e.g. "https"
  std::string host;    // without user information or port; "[::1]" keeps its brackets
  std::optional<int> port;
  std::string rest;  // the path, query and fragment, from the first "/", "?" or "#" on
};

// The parts of `text` ("scheme://authority/rest"), or none when it is not
// such an address: no "://", an empty host, a host with characters no host
// has, or a port that is not a number from 1 to 65535.
std::optional<Address> parse(std::string_view text);

// True for an address that may carry credentials: scheme "https" with a
// non-empty host, or scheme "http" with the host 127.0.0.1, localhost or
// [::1]. User information and port are not looked at.
bool is_allowed(std::string_view text);

// The value of the environment variable `name` as an address that may carry
// a key: https, or plain http to 127.0.0.1 or localhost, every trailing "/"
// removed; none otherwise. Tests point the clients at their fake services
// through such variables.
std::optional<std::string> env_base_url(const char* name);

// Whether an IP address (text, IPv6 without brackets) lies in a range that a
// guarded fetch reaches only when its hosts name the host: private
// (10/8, 172.16/12, 192.168/16), link-local (169.254/16, fe80::/10), shared
// (100.64/10), unique-local (fc00::/7), or the IPv4-mapped form of one of
// these. Loopback is not blocked; a text that is no address is not either.
bool blocked_ip(std::string_view ip);

}  // namespace http_address
