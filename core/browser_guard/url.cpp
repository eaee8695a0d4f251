#include "core/browser_guard/url.h"

#include <optional>

#include "core/browser_guard/web_url.h"
#include "core/central/unicode.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace {

std::string_view without_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// The text's characters that make a host no host to the parser: then it is
// only trimmed and lowered.
bool holds_no_host_character(std::string_view text) {
  bool found = false;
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
  parts.scheme = central::uc::ascii_lower(text.substr(0, colon));
  std::string_view after = text.substr(colon + 1);
  if (after.substr(0, 2) != "//") {
    parts.rest = std::string(after);
    return parts;
  }
  after.remove_prefix(2);
  const std::size_t end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string host;
  if (!authority.empty() && authority.front() == '[') {
    host = std::string(authority.substr(0, authority.find(']'))) + "]";
  } else {
    host = std::string(authority.substr(0, authority.find(':')));
  }
  parts.host = browser_guard::normalize_host(host);
  parts.rest = end == std::string_view::npos ? "/" : std::string(after.substr(end));
  return parts;
}

}  // namespace

UrlParts classify_url(std::string_view address) {
  if (std::optional<browser_guard::WebUrl> url = browser_guard::parse_web_url(address)) {
    return UrlParts{std::move(url->scheme), std::move(url->host), std::move(url->rest)};
  }
  return split_by_hand(address);
}

namespace browser_guard {

std::string normalize_host(std::string_view host) {
  if (std::optional<IpAddress> ip = parse_ip(without_brackets(host))) return ip_text(*ip);
  std::string_view trimmed = proto::trim(host);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  std::string lowered = central::uc::lower(trimmed);
  if (holds_no_host_character(host)) return lowered;
  std::optional<WebUrl> url = parse_web_url("http://" + std::string(host) + "/");
  if (!url || url->host.empty()) return lowered;
  return std::move(url->host);
}

bool is_local_host(std::string_view host, const std::vector<std::string>& own_addresses) {
  const std::string normal = normalize_host(host);
  const std::optional<IpAddress> ip = parse_ip(without_brackets(normal));
  if (!ip) {
    constexpr std::string_view kLocal = ".localhost";
    return normal == "localhost" ||
           (normal.size() >= kLocal.size() && normal.compare(normal.size() - kLocal.size(), kLocal.size(), kLocal) == 0);
  }
  if (is_this_machine_ip(*ip)) return true;
  for (const std::string& own : own_addresses) {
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
