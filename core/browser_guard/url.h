// core/browser_guard/url.h: addresses split into scheme, host and the rest,
// and hosts brought into one comparable form, for every rule of the agents'
// browser that asks which site a page belongs to or whether it is this
// computer. Pure functions over UTF-8 text: no state, no input or output, no
// failure. Unreadable text falls back to a split by hand, unknown forms give
// empty fields or false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An address in three parts.
struct UrlParts {
  std::string scheme;  // lower case, without the ":"; empty when the text has no ":"
  // The host as browser_guard::normalize_host writes it, an IPv6 address in
  // square brackets; empty when the address has no authority.
  std::string host;
  // Path, query and fragment: what follows the authority ("/" when nothing
  // does), or, without "//" after the scheme, all that follows the ":".
  std::string rest;
};

// A web address (http, https, ws, wss) as the browser would read it: its
// scheme, host and normalised path, query and fragment; port and user part
// appear nowhere. Any other text is split by hand: the scheme is what comes
// before the first ":" (none without one, and then `rest` is the whole
// text); when "//" follows, the authority runs to the first "/", "?" or "#",
// loses everything up to its last "@", and gives a bracketed IPv6 host or a
// host without its port.
UrlParts classify_url(std::string_view address);
// classify_url's split by hand alone, for an address the web parser already
// refused.
UrlParts classify_unparsed(std::string_view address);

// `address` without the user part of its authority ("user:pw@" before the
// host), which no answer or question shows; other text comes back unchanged.
std::string without_user(std::string_view address);

// An address as people should read it: without its scheme and "://", cut at
// the first "?" or "#", without a user part before the host, a bare host
// without its one trailing "/", at most 120 characters.
std::string short_url(std::string_view address);

namespace browser_guard {

// One form for a host however it is written: an IP address (with or without
// brackets, in any spelling the browser accepts such as 127.1 or an
// IPv4-mapped IPv6 address) as ip_text writes it; a name trimmed, without
// trailing dots, lower-cased, in its punycode form and without a port.
std::string normalize_host(std::string_view host);

// Whether `host` is this computer: "localhost" and names ending in
// ".localhost"; an IP address that is_this_machine_ip calls this machine or
// that equals one of `own_addresses` (texts, normalised the same way). Any
// other name, a private LAN address that is not listed, and "" are not.
bool is_local_host(std::string_view host, const std::vector<std::string>& own_addresses);
// is_local_host of a host already in normalize_host's form (as classify_url
// gives it), without normalising it again: the rules' hot path.
bool is_local_normal_host(std::string_view normal_host, const std::vector<std::string>& own_addresses);

// The registrable part of a host: the last two labels, or the last three
// when the last is two bytes and the one before it is "co", "ac", "com",
// "org", "net", "gov" or "edu" (sub.example.co.uk gives example.co.uk). An
// IP address (without brackets) and a host without "." come back unchanged.
// Nothing is lower-cased.
std::string base_domain(std::string_view host);

// The host of classify_url.
std::string host(std::string_view address);

// The port a request to the address reaches: the written port, else the
// scheme's default (80 for http and ws, 443 for https and wss); none for any
// other scheme, and for a written port that is no decimal 16-bit number.
std::optional<std::uint16_t> url_port(std::string_view address);
// url_port's reading by hand alone, for an address the web parser refused.
std::optional<std::uint16_t> unparsed_port(std::string_view address);

// When the address reaches one of `control_ports` on a host name or on an IP
// address of this computer: that host (as classify_url gives it) + ":" + the
// port. None for any other port, and for an outside IP address.
std::optional<std::string> local_authority(std::string_view address, const std::vector<std::uint16_t>& control_ports,
                                           const std::vector<std::string>& own_addresses);

// The address for a permission prompt: short_url + "?" + its query (at most
// 200 characters) when it has a non-empty query, and the query's length in
// bytes (0 without one). A fragment is never query.
std::pair<std::string, std::size_t> page_with_query(std::string_view address);


}  // namespace browser_guard
