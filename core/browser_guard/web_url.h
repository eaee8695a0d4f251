// core/browser_guard/web_url.h: web addresses read the way a browser reads
// them (the WHATWG URL standard's parser, for the schemes http, https, ws and
// wss only, always as absolute addresses), and IP addresses as comparable
// values. Pure functions: no state, no input or output, callable from any
// thread. Nothing here fails; what cannot be read gives none.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace browser_guard {

// An IP address: IPv4 uses the first 4 bytes, IPv6 all 16. Two addresses are
// equal only when family and bytes are: an IPv4 address never equals its
// IPv4-mapped IPv6 form.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const IpAddress&) const = default;
};

// `text` as a complete address in the strict forms: dotted decimal (four
// numbers 0-255, no leading zeros) or the IPv6 colon form, without brackets.
std::optional<IpAddress> parse_ip(std::string_view text);

// Dotted decimal for IPv4 and for an IPv4-mapped IPv6 address (::ffff:a.b.c.d);
// any other IPv6 address as "[" + its compressed lower-case text + "]".
std::string ip_text(const IpAddress& ip);

// True for IPv4 addresses whose first byte is 0 or 127, for :: and ::1, and for
// IPv4-compatible (::a.b.c.d) and IPv4-mapped IPv6 addresses whose embedded
// IPv4 address is true by that rule. Private ranges are not this machine.
bool is_this_machine_ip(const IpAddress& ip);
// Whether `ip` is link-local: IPv4 169.254.0.0/16 (an IPv4-mapped IPv6
// address by its IPv4 part) or IPv6 fe80::/10, where a cloud machine's
// metadata service answers with its credentials.
bool is_link_local_ip(const IpAddress& ip);

// A web address as the parser leaves it.
struct WebUrl {
  std::string scheme;  // "http", "https", "ws" or "wss"
  // The host: a domain in ASCII lower case (international names in their
  // punycode form) without trailing dots, an IPv4 address in dotted form, an
  // IPv6 address as ip_text gives it. Empty only for a domain of dots alone.
  std::string host;
  std::optional<std::uint16_t> port;  // none when not written or the scheme's default
  std::string rest;                   // path, query and fragment, normalised
};

// `text` parsed as an absolute URL; none when it does not parse, its scheme is
// not one of the four, or it has no host.
std::optional<WebUrl> parse_web_url(std::string_view text);

}  // namespace browser_guard
