/*
 * Turns the text of an address or host into forms that rules can compare and people can read. An
 * address goes to parse_web_url first and is split by hand if that refuses it, so both routes give
 * the same three parts or the same port. Hosts from the hand split pass through normalize_host,
 * the common form that the tests for this computer rely on. The display functions work on the
 * address text itself and drop a user part before anything is shortened. No state is kept between
 * calls, and private helpers that return views point into the caller's text, which must outlive
 * them.
 */
#include "core/browser_guard/url.h"

#include <optional>

#include "core/browser_guard/web_url.h"
#include "core/central/unicode.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace {

// The first place at or after `from` of a byte of `set`, else npos: the
// library's find_first_of looks up every byte of the text in the set with a
// call of its own.
std::size_t first_of(std::string_view text, std::string_view set, std::size_t from = 0) {
  for (std::size_t i = from; i < text.size(); ++i) {
    for (char c : set) {
      if (text[i] == c) return i;
    }
  }
  return std::string_view::npos;
}

std::string_view without_brackets(std::string_view host) {
  // The size test keeps a lone "[" from counting as both its own opening and closing bracket.
  // "[::1]" gives "::1", the form handed to parse_ip.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// The text's characters that make a host no host to the parser: then it is
// only trimmed and lowered.
bool holds_no_host_character(std::string_view text) {
  bool found = false;
  // The text is decoded first because is_space is asked about a whole character, not one byte of
  // it.
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) {
    found = found || d.value == '/' || d.value == '?' || d.value == '#' || d.value == '@' || d.value == '\\' ||
            proto::is_space(d.value);
  });
  return found;
}

// The address split by hand, for every text the web parser refuses.
UrlParts split_by_hand(std::string_view text) {
  UrlParts parts;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    parts.rest = std::string(text);
    return parts;
  }
  // The first ":" ends the scheme even when no "//" follows: "localhost:3000" gives scheme
  // "localhost", rest "3000" and an empty host.
  parts.scheme = central::uc::ascii_lower(text.substr(0, colon));
  std::string_view after = text.substr(colon + 1);
  if (after.substr(0, 2) != "//") {
    parts.rest = std::string(after);
    return parts;
  }
  after.remove_prefix(2);
  const std::size_t end = first_of(after, "/?#");
  std::string_view authority = after.substr(0, end);
  // The last "@" counts, because a password may hold one itself: "u:p@q@host" leaves "host".
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string host;
  if (!authority.empty() && authority.front() == '[') {
    // The text is taken up to "]" without it and the bracket is added back, so an authority whose
    // "]" is absent ends in one as well. Cutting at the first ":" as below would break an IPv6
    // address apart.
    host = std::string(authority.substr(0, authority.find(']'))) + "]";
  } else {
    host = std::string(authority.substr(0, authority.find(':')));
  }
  // normalize_host calls parse_web_url and not classify_url, so this call cannot come back to the
  // hand split.
  parts.host = browser_guard::normalize_host(host);
  parts.rest = end == std::string_view::npos ? "/" : std::string(after.substr(end));
  return parts;
}

// The authority of a hand-split address after "scheme://", without its user
// part; none when no "//" follows the first colon.
std::optional<std::string_view> hand_authority(std::string_view text) {
  // These steps mirror split_by_hand but keep the port, which that function throws away. A change
  // to how one finds the authority belongs in the other too, or host and port would be read from
  // different places.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view after = text.substr(colon + 1);
  if (after.substr(0, 2) != "//") return std::nullopt;
  after.remove_prefix(2);
  std::string_view authority = after.substr(0, first_of(after, "/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return authority;
}

std::optional<std::uint16_t> scheme_port(std::string_view scheme) {
  // The comparison is exact, so the scheme must come in lower case.
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

// Decimal digits after at most one "+", fitting 16 bits.
std::optional<std::uint16_t> port_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps the sum from overflowing however long the text is: the value
    // is at most 65535 before a step, so at most 655359 after it. "65536" fails at its last digit,
    // where 6553 * 10 + 6 passes the limit.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

UrlParts classify_url(std::string_view address) {
  if (std::optional<browser_guard::WebUrl> url = browser_guard::parse_web_url(address)) {
    return UrlParts{std::move(url->scheme), std::move(url->host), std::move(url->rest)};
  }
  return split_by_hand(address);
}

UrlParts classify_unparsed(std::string_view address) { return split_by_hand(address); }

std::string without_user(std::string_view address) {
  const std::size_t sep = address.find("://");
  if (sep == std::string_view::npos) return std::string(address);
  const std::size_t start = sep + 3;
  // A backslash ends the authority here too, as browsers read it like "/" in web addresses. When
  // none of the set is found, npos - start is still far larger than the text, and substr stops at
  // its end.
  const std::string_view authority = address.substr(start, first_of(address, "/?#\\", start) - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, start)) + std::string(address.substr(start + at + 1));
}

std::string short_url(std::string_view address) {
  // Only an address with a user's part in it needs a copy without it.
  std::string bare;
  std::string_view text = address;
  if (address.find('@') != std::string_view::npos) {
    // `bare` is declared outside this block because `text` goes on pointing into it.
    bare = without_user(address);
    text = bare;
  }
  if (std::size_t sep = text.find("://"); sep != std::string_view::npos) text.remove_prefix(sep + 3);
  text = text.substr(0, first_of(text, "?#"));
  // The slash goes only when it is the sole one: "example.com/" becomes "example.com", while
  // "example.com/a/" keeps its end.
  if (!text.empty() && text.back() == '/' && text.find('/') == text.size() - 1) text.remove_suffix(1);
  // No more bytes than the limit: no more characters either.
  if (text.size() <= 120) return std::string(text);
  return proto::truncate(text, 120);
}

namespace browser_guard {

std::string host(std::string_view address) { return classify_url(address).host; }

std::optional<std::uint16_t> url_port(std::string_view address) {
  // A parsed address is answered here in full: the written port first, then the scheme's default.
  // The hand reading is reached only after a refusal.
  if (std::optional<WebUrl> url = parse_web_url(address)) return url->port ? url->port : scheme_port(url->scheme);
  return unparsed_port(address);
}

std::optional<std::uint16_t> unparsed_port(std::string_view address) {
  const std::optional<std::string_view> authority = hand_authority(address);
  if (!authority) return std::nullopt;
  std::optional<std::string_view> port_text;
  if (!authority->empty() && authority->front() == '[') {
    const std::size_t close = authority->find(']');
    // The colons inside the brackets are not port marks, so just one directly after "]" counts.
    // With "]" as the last character, close + 1 equals the size, for which substr gives an empty
    // text instead of throwing.
    if (close != std::string_view::npos && authority->substr(close + 1, 1) == ":") port_text = authority->substr(close + 2);
  } else if (std::size_t colon = authority->find(':'); colon != std::string_view::npos) {
    port_text = authority->substr(colon + 1);
  }
  if (port_text) return port_number(*port_text);
  return scheme_port(central::uc::ascii_lower(address.substr(0, address.find(':'))));
}

std::optional<std::string> local_authority(std::string_view address, const std::vector<std::uint16_t>& control_ports,
                                           const std::vector<std::string>& own_addresses) {
  const std::optional<std::uint16_t> port = url_port(address);
  if (!port) return std::nullopt;
  bool control = false;
  for (std::uint16_t p : control_ports) control = control || p == *port;
  if (!control) return std::nullopt;
  std::string h = classify_url(address).host;
  // An IP address must belong to this computer, but a name passes whatever it is, since nothing
  // here looks up where it leads. A name on a control port therefore gives a result.
  if (parse_ip(without_brackets(h)) && !is_local_host(h, own_addresses)) return std::nullopt;
  return h + ":" + std::to_string(*port);
}

std::pair<std::string, std::size_t> page_with_query(std::string_view address) {
  // The fragment is cut first so that a "?" after "#" is not taken for a query: "a#b?c" has none.
  const std::string_view before_fragment = address.substr(0, address.find('#'));
  const std::size_t mark = before_fragment.find('?');
  if (mark == std::string_view::npos || mark + 1 == before_fragment.size()) return {short_url(address), 0};
  const std::string_view query = before_fragment.substr(mark + 1);
  std::string shown = short_url(address);
  shown += '?';
  if (query.size() <= 200) {
    shown += query;
  } else {
    shown += proto::truncate(query, 200);
  }
  // The length is that of the whole query, not of the shortened one shown, so a caller can still
  // tell that a long one was cut.
  return {std::move(shown), query.size()};
}

std::string normalize_host(std::string_view host) {
  // IP addresses are settled first, so the steps for names below do not touch them.
  if (std::optional<IpAddress> ip = parse_ip(without_brackets(host))) return ip_text(*ip);
  std::string_view trimmed = proto::trim(host);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  std::string lowered = central::uc::lower(trimmed);
  // With such a character, the address built below would be split elsewhere: "a/b" would come back
  // as host "a", and "u@b" as host "b". Two different texts would then compare equal.
  if (holds_no_host_character(host)) return lowered;
  std::optional<WebUrl> url = parse_web_url("http://" + std::string(host) + "/");
  if (!url || url->host.empty()) return lowered;
  return std::move(url->host);
}

bool is_local_host(std::string_view host, const std::vector<std::string>& own_addresses) {
  // Each call may run the web parser. For a host that already has the common form,
  // is_local_normal_host gives the answer without that work.
  return is_local_normal_host(normalize_host(host), own_addresses);
}

bool is_local_normal_host(std::string_view normal, const std::vector<std::string>& own_addresses) {
  const std::optional<IpAddress> ip = parse_ip(without_brackets(normal));
  if (!ip) {
    constexpr std::string_view kLocal = ".localhost";
    // The suffix includes its dot, so "app.localhost" matches and "mylocalhost" does not. The size
    // test keeps the subtraction from wrapping round.
    return normal == "localhost" ||
           (normal.size() >= kLocal.size() && normal.compare(normal.size() - kLocal.size(), kLocal.size(), kLocal) == 0);
  }
  if (is_this_machine_ip(*ip)) return true;
  for (const std::string& own : own_addresses) {
    // Comparing parsed addresses makes different spellings of one address equal. An entry that is
    // no IP address parses to nothing and cannot match, because `ip` holds a value here.
    if (parse_ip(without_brackets(normalize_host(own))) == ip) return true;
  }
  return false;
}

std::string base_domain(std::string_view host) {
  if (parse_ip(host) || host.find('.') == std::string_view::npos) return std::string(host);
  std::vector<std::string_view> labels;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::size_t keep = 2;
  // More than two labels are required before three may be kept, so labels.size() - keep cannot
  // fall below zero. "co.uk" keeps its two labels; "a.b.com.au" has four, "au" follows "com", and
  // "b.com.au" remains.
  if (labels.size() > 2 && labels.back().size() == 2) {
    const std::string_view second = labels[labels.size() - 2];
    for (std::string_view common : {"co", "ac", "com", "org", "net", "gov", "edu"}) {
      if (second == common) keep = 3;
    }
  }
  std::string out;
  for (std::size_t i = labels.size() - keep; i < labels.size(); ++i) {
    if (i != labels.size() - keep) out += '.';
    out += labels[i];
  }
  return out;
}

}  // namespace browser_guard
