#include "core/plugin/checks.h"

#include <algorithm>

#include "core/base64.h"
#include "core/http/address.h"
#include "core/i18n.h"

namespace plugin {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_host(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

const SecretGrant* grant_named(const std::vector<SecretGrant>& grants, std::string_view name) {
  for (const SecretGrant& g : grants) {
    if (g.name == name) return &g;
  }
  return nullptr;
}

}  // namespace

bool host_matches(std::string_view pattern, std::string_view host) {
  if (pattern == "*") return true;
  if (pattern.starts_with("*.")) {
    const std::string_view domain = pattern.substr(2);
    if (same_host(host, domain)) return true;
    return host.size() > domain.size() + 1 && host[host.size() - domain.size() - 1] == '.' &&
           same_host(host.substr(host.size() - domain.size()), domain);
  }
  return same_host(pattern, host);
}

bool host_allowed(const std::vector<std::string>& patterns, std::string_view host) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return host_matches(p, host); });
}

Result<std::string> may_call(const std::vector<std::string>& patterns, std::string_view url) {
  std::optional<http_address::Address> address = http_address::parse(url);
  if (!address || !http_address::is_allowed(url)) {
    return Error(std::string(url) + i18n::machine_words(": only https addresses (or http on this Mac)."));
  }
  std::string host = address->host;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::transform(host.begin(), host.end(), host.begin(), lower);
  if (!host_allowed(patterns, host)) return Error(host + " is not among the addresses this extension may reach.");
  return host;
}

Result<std::string> fill_secrets(std::string_view text, std::string_view host, const std::vector<SecretGrant>& grants,
                                 const std::map<std::string, std::string>& stored) {
  static constexpr std::string_view kOpen = "{{secret:";
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t open = text.find(kOpen, from);
    const std::size_t close = open == std::string_view::npos ? open : text.find("}}", open + kOpen.size());
    if (close == std::string_view::npos) break;
    out.append(text.substr(from, open - from));
    std::string_view inside = text.substr(open + kOpen.size(), close - open - kOpen.size());
    std::string_view format;
    if (const std::size_t bar = inside.find('|'); bar != std::string_view::npos) {
      format = inside.substr(bar + 1);
      inside = inside.substr(0, bar);
    }
    const std::string name(inside);
    const SecretGrant* grant = grant_named(grants, name);
    if (!grant) return Error("The secret " + name + " is not in the manifest.");
    if (!host_allowed(grant->hosts, host)) {
      return Error("The secret " + name + " is not valid for that address (" + std::string(host) + ").");
    }
    auto value = stored.find(name);
    if (value == stored.end()) return Error("The secret " + name + " was not provided.");
    if (format.empty()) {
      out += value->second;
    } else if (format == "base64") {
      out += base64::encode(value->second);
    } else {
      return Error("Unknown secret format: " + std::string(format) + ". Use |base64.");
    }
    from = close + 2;
  }
  out.append(text.substr(from));
  return out;
}

bool allow_event(std::deque<std::int64_t>& times, std::int64_t now, std::size_t max, std::int64_t window_ms) {
  std::erase_if(times, [&](std::int64_t t) { return now - t >= window_ms; });
  if (times.size() >= max) return false;
  times.push_back(now);
  return true;
}

}  // namespace plugin
