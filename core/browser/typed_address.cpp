/*
 * Turns what a person or agent types into an address to open, and takes the host out of a typed
 * site. normalize_url tries its readings in a fixed order and returns at the first that fits:
 * proxy route, bare port, scheme, then a guessed host that settles between http and https. The
 * order matters because the readings overlap: "3000" could be a route name, a port or a host.
 * site_host stands apart and leaves the splitting to classify_url.
 */
#include "core/browser/typed_address.h"

#include <algorithm>

#include "core/browser_guard/url.h"
#include "core/central/unicode.h"
#include "core/proto/text.h"
#include "core/url/url.h"
#include "core/utf8.h"

namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool scheme_character(char c) {
  return central::uc::ascii_alpha(c) || ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

// After "://" up to the first "/", "?" or "#": user part and port kept.
std::string_view host_part(std::string_view text) { return text.substr(0, text.find_first_of("/?#")); }

// Whether a typed host is this computer. Digits alone are a name as people
// type them, never the one-number form of an IPv4 address that a browser
// would read into them.
bool typed_host_is_local(std::string_view host) {
  if (!host.empty() && std::all_of(host.begin(), host.end(), ascii_digit)) return false;
  return browser_guard::is_local_host(host, {});
}

bool holds_space(std::string_view text) {
  bool found = false;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) { found = found || proto::is_space(d.value); });
  return found;
}

}  // namespace

namespace tools {

std::string normalize_url(std::string_view typed, const FindRoute& find_route) {
  const std::string_view s = proto::trim(typed);
  // A route of the local proxy.
  if (find_route) {
    // Only the part before the first "/" is looked up: "App/x" asks for "app" and puts "x" back
    // after the port. A "." or ":" rules a route out, so "localhost:3000" never reaches the
    // lookup.
    const std::size_t slash = s.find('/');
    const std::string_view head = s.substr(0, slash);
    const std::string_view rest = slash == std::string_view::npos ? std::string_view() : s.substr(slash + 1);
    if (!head.empty() && head.find_first_of(".:") == std::string_view::npos) {
      if (std::optional<ProxyRoute> route = find_route(central::uc::ascii_lower(head))) {
        return "http://" + route->name + "." + route->domain + ":" + std::to_string(route->port) + "/" +
               std::string(rest);
      }
    }
  }
  // A bare port.
  const std::string_view port = s.substr(0, s.find_first_of("#/?"));
  if (!port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), ascii_digit)) {
    return "http://localhost:" + std::string(s);
  }
  if (const std::size_t colon = s.find(':'); colon != std::string_view::npos) {
    const std::string scheme = central::uc::ascii_lower(s.substr(0, colon));
    const bool slashes = s.substr(colon + 1, 2) == "//";
    if ((scheme == "http" || scheme == "https") && !slashes) {
      if (std::optional<url::Url> parsed = url::parse(s)) return parsed->href();
    }
    // "localhost:3000" has the shape of a scheme too, so without "//" only the names listed here
    // count as one; the rest falls through to the host guess.
    if (colon > 0 && std::all_of(scheme.begin(), scheme.end(), scheme_character)) {
      if (slashes) return std::string(s);
      for (std::string_view kept : {"data", "blob", "about", "chrome", "javascript", "view-source"}) {
        if (scheme == kept) return std::string(s);
      }
    }
  }
  // The host guessed: "x://" + s read as an address.
  std::string_view host = host_part(s);
  if (std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (!host.empty() && host.front() == '[') {
    // The brackets are cut first because an IPv6 address has colons of its own: "[::1]:8080" gives
    // "[::1]". Without a "]", npos + 1 wraps to 0 and the host is empty.
    host = host.substr(0, std::min(host.size(), host.find(']') + 1));
  } else {
    host = host.substr(0, host.find(':'));
  }
  return (typed_host_is_local(host) ? "http://" : "https://") + std::string(s);
}

}  // namespace tools

std::optional<std::string> site_host(std::string_view typed) {
  const std::string_view text = proto::trim(typed);
  const std::string address = text.find("://") != std::string_view::npos ? std::string(text) : "https://" + std::string(text);
  std::string host = classify_url(address).host;
  if (host.empty() || holds_space(host)) return std::nullopt;
  // A lone word such as "localhost" is turned down here; front() relies on the empty check above.
  if (host.find('.') == std::string::npos && host.front() != '[') return std::nullopt;
  return host;
}
