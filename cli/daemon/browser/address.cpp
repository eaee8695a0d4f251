#include "cli/daemon/browser/address.h"

#include <algorithm>

#include "core/browser_guard/url.h"

namespace browser {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The host of a text without a scheme: up to the first "/", "?" or "#",
// without a port.
std::string guessed_host(std::string_view text) {
  std::string_view host = text.substr(0, std::min(text.size(), text.find_first_of("/?#")));
  if (std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (!host.empty() && host.front() == '[') {
    std::size_t end = host.find(']');
    return std::string(host.substr(0, end == std::string_view::npos ? host.size() : end + 1));
  }
  return std::string(host.substr(0, std::min(host.size(), host.find(':'))));
}

// Whether a typed host is this machine. Digits alone are a name as people
// type them, never the one-number form of an IPv4 address that a browser
// would read into them.
bool typed_host_is_local(std::string_view host) {
  if (!host.empty() && std::all_of(host.begin(), host.end(), is_digit)) return false;
  return browser_guard::is_local_host(host, {});
}

}  // namespace

std::string normalize_url(std::string_view typed) {
  const std::string_view s = trimmed(typed);
  // A bare port.
  const std::string_view head = s.substr(0, std::min(s.size(), s.find_first_of("#/?")));
  if (!head.empty() && head.size() <= 5 && std::all_of(head.begin(), head.end(), is_digit)) {
    return "http://localhost:" + std::string(s);
  }
  if (std::size_t colon = s.find(':'); colon != std::string_view::npos && colon > 0) {
    const std::string scheme = lower(s.substr(0, colon));
    std::string_view rest = s.substr(colon + 1);
    const bool slashes = rest.substr(0, 2) == "//";
    if ((scheme == "http" || scheme == "https") && !slashes) {
      while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
      if (!rest.empty() && !is_space(rest.front())) {
        std::string url = scheme + "://" + std::string(rest);
        if (rest.find_first_of("/?#") == std::string_view::npos) url += "/";
        return url;
      }
    }
    const bool scheme_like = std::all_of(scheme.begin(), scheme.end(), [](char c) {
                               return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
                             });
    if (scheme_like) {
      if (slashes) return std::string(s);
      for (std::string_view kept : {"data", "blob", "about", "chrome", "javascript", "view-source"}) {
        if (scheme == kept) return std::string(s);
      }
    }
  }
  return (typed_host_is_local(guessed_host(s)) ? "http://" : "https://") + std::string(s);
}

}  // namespace browser
