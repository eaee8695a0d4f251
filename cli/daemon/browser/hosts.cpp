#include "cli/daemon/browser/hosts.h"

#include "cli/daemon/browser/address.h"
#include "core/proto/text.h"

namespace browser {
namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

}  // namespace

UrlParts classify_url(std::string_view address) {
  UrlParts out;
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos) {
    out.rest = std::string(address);
    return out;
  }
  out.scheme = lowered(address.substr(0, colon));
  std::string_view after = address.substr(colon + 1);
  if (!starts_with(after, "//")) {
    out.rest = std::string(after);
    return out;
  }
  after.remove_prefix(2);
  const std::size_t end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  out.rest = end == std::string_view::npos ? "/" : std::string(after.substr(end));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (starts_with(authority, "[")) {
    const std::size_t close = authority.find(']');
    out.host = lowered(authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
    return out;
  }
  out.host = lowered(authority.substr(0, authority.find(':')));
  return out;
}

std::string url_host_part(std::string_view address) {
  const std::size_t mark = address.find("://");
  if (mark == std::string_view::npos) return {};
  const std::string_view after = address.substr(mark + 3);
  return std::string(after.substr(0, after.find_first_of("/?#")));
}

std::string origin(std::string_view address) {
  const std::size_t mark = address.find("://");
  if (mark == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, mark)) + "://" + url_host_part(address);
}

bool is_local_host(std::string_view host) { return is_loopback_host(host); }

std::optional<std::string> external_http_host(std::string_view address) {
  if (address.size() < 4 || !starts_with(address, "http")) return std::nullopt;
  const UrlParts parts = classify_url(address);
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  if (parts.host.empty() || is_local_host(parts.host)) return std::nullopt;
  return parts.host;
}

std::string display_url(std::string_view address) {
  if (address.size() >= 5 && starts_with(address, "data:")) return proto::truncate(address, 40);
  std::string_view rest = address;
  if (rest.size() >= 8 && starts_with(rest, "https://")) {
    rest.remove_prefix(8);
  } else if (rest.size() >= 7 && starts_with(rest, "http://")) {
    rest.remove_prefix(7);
  }
  if (!rest.empty() && rest.back() == '/' && rest.find('/') == rest.size() - 1) rest.remove_suffix(1);
  return proto::truncate(rest, 120);
}

std::string base_domain(std::string_view host) {
  const std::size_t last = host.rfind('.');
  if (last == std::string_view::npos || last == 0) return std::string(host);
  const std::size_t before = host.rfind('.', last - 1);
  return std::string(before == std::string_view::npos ? host : host.substr(before + 1));
}

}  // namespace browser
