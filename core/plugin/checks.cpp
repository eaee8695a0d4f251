/*
 * Decides which requests of an extension may go out, fills stored secrets into them, lists the
 * encodings a secret could reappear in, and limits how often something happens. may_call takes the
 * host from url_host and matches it against the network entries; the host it returns has the form
 * that fill_secrets compares with each secret's own host list. Nothing is kept between calls: the
 * call times that rate_ok changes belong to the caller, who must also keep two threads from using
 * them at once.
 */
#include "core/plugin/checks.h"

#include <algorithm>

#include "core/base64.h"
#include "core/i18n.h"

namespace plugin {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// The result points into `secrets`, so it holds only while that vector is unchanged. Of two grants
// with the same name, the first wins.
const SecretGrant* secret_named(const std::vector<SecretGrant>& secrets, std::string_view name) {
  for (const SecretGrant& s : secrets) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// The characters of `bytes`' base64 from `from` up to `to`.
std::string base64_part(std::string_view bytes, std::size_t from, std::size_t to, bool url_safe) {
  std::string encoded = base64::encode(bytes);
  if (url_safe) {
    std::replace(encoded.begin(), encoded.end(), '+', '-');
    std::replace(encoded.begin(), encoded.end(), '/', '_');
  }
  return to > from ? encoded.substr(from, to - from) : std::string();
}

}  // namespace

std::optional<std::pair<std::string, std::string>> url_host(std::string_view url) {
  const std::size_t mark = url.find("://");
  if (mark == std::string_view::npos) return std::nullopt;
  const std::string scheme = lowered(url.substr(0, mark));
  std::string_view authority = url.substr(mark + 3);
  // The authority is cut off first, so an "@" or ":" in the path or query plays no part in the
  // tests below.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string host;
  if (authority.front() == '[') {
    // For "[::1]:80" the bracket closes at index 4, so three characters are taken: "::1".
    host = std::string(authority.substr(1, authority.find(']') - 1));
  } else {
    host = lowered(authority.substr(0, authority.find(':')));
  }
  if (scheme == "https") return std::pair{scheme, host};
  if (scheme == "http" && is_loopback(host)) return std::pair{scheme, host};
  return std::nullopt;
}

bool is_loopback(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

bool host_matches(std::string_view entry, std::string_view host) {
  const std::string h = lowered(host);
  if (entry.size() > 1 && entry.starts_with("*.")) {
    // The suffix keeps its dot, so "*.b.c" allows "a.b.c" but neither "b.c" nor "xb.c". The entry
    // is not lower-cased, so one with capitals matches no host.
    const std::string_view suffix = entry.substr(1);  // ".D"
    return h.size() > suffix.size() && std::string_view(h).ends_with(suffix);
  }
  return h == entry;
}

bool host_allowed(const std::vector<std::string>& entries, std::string_view host) {
  return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return host_matches(e, host); });
}

Result<std::string> may_call(const std::vector<std::string>& network, std::string_view url) {
  std::optional<std::pair<std::string, std::string>> opened = url_host(url);
  if (!opened) return Error(std::string(url) + i18n::machine_words(": only https addresses (or http on this Mac)."));
  std::string& host = opened->second;
  if (!host_allowed(network, host)) return Error(host + " is not among the addresses this extension may reach.");
  // The port is already gone from the host, so an entry covers every port.
  return std::move(host);
}

Result<std::string> fill_secrets(std::string_view text, std::string_view host, const std::vector<SecretGrant>& secrets,
                                 const std::map<std::string, std::string>& stored) {
  static constexpr std::string_view kOpen = "{{secret:";
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t open = text.find(kOpen, from);
    if (open == std::string_view::npos) break;
    // Plain text and secret values are appended to `out` while the search stays in `text`; that is
    // why a value holding a placeholder is not expanded.
    out.append(text.substr(from, open - from));
    const std::size_t inner = open + kOpen.size();
    const std::size_t close = text.find("}}", inner);
    // Sent as typed, the placeholder would carry the secret's name to the host.
    if (close == std::string_view::npos) return Error("A {{secret:\u2026}} was left unclosed.");
    std::string_view name = text.substr(inner, close - inner);
    bool as_base64 = false;
    // In "{{secret:K|base64}}" the name is "K" and the format "base64". A bar with nothing after
    // it is refused as well.
    if (const std::size_t bar = name.find('|'); bar != std::string_view::npos) {
      const std::string_view format = name.substr(bar + 1);
      if (format != "base64") return Error("Unknown secret format: " + std::string(format) + ". Use |base64.");
      as_base64 = true;
      name = name.substr(0, bar);
    }
    const SecretGrant* secret = secret_named(secrets, name);
    if (!secret) return Error("The secret " + std::string(name) + " is not in the manifest.");
    // The host is checked before the stored value is looked up, so a secret meant for other hosts
    // gives the same answer whether or not it is stored.
    if (!host_allowed(secret->hosts, host)) {
      return Error("The secret " + std::string(name) + " is not valid for that address (" + std::string(host) + ").");
    }
    const auto value = stored.find(std::string(name));
    if (value == stored.end() || value->second.empty()) {
      return Error("The secret " + std::string(name) + " was not provided.");
    }
    out += as_base64 ? base64::encode(value->second) : value->second;
    from = close + 2;
  }
  out.append(text.substr(from));
  return out;
}

std::vector<std::string> secret_forms(std::string_view value) {
  const std::size_t n = value.size();
  std::vector<std::string> forms = {std::string(value)};
  for (const bool url_safe : {false, true}) {
    // Only the characters whose six bits all come from the value, at each
    // place the value can take among the three bytes of a base64 group.
    if (n >= 1) forms.push_back(base64_part(value, 0, 8 * n / 6, url_safe));
    // One byte in front shifts the value by 8 bits, so characters 0 and 1 carry foreign bits and
    // the part starts at 2. Four bytes end at (32 + 8) / 6 = 6, giving characters 2 to 5. A single
    // byte would end at 2 and give nothing, hence the test for two.
    if (n >= 2) forms.push_back(base64_part(std::string(1, '\0') + std::string(value), 2, (8 * n + 8) / 6, url_safe));
    // Two bytes in front fill 16 bits, so character 2 is still shared and the part starts at 3.
    // Four bytes end at 48 / 6 = 8.
    if (n >= 1) forms.push_back(base64_part(std::string(2, '\0') + std::string(value), 3, (8 * n + 16) / 6, url_safe));
  }
  static constexpr char kLower[] = "0123456789abcdef", kUpper[] = "0123456789ABCDEF";
  std::string hex_lower, hex_upper, percent;
  for (const char ch : value) {
    // Without the unsigned type, a byte above 127 could give a negative index into the digit
    // tables.
    const auto c = static_cast<unsigned char>(ch);
    hex_lower += {kLower[c >> 4], kLower[c & 15]};
    hex_upper += {kUpper[c >> 4], kUpper[c & 15]};
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      percent += ch;
    } else {
      percent += {'%', kUpper[c >> 4], kUpper[c & 15]};
    }
  }
  forms.push_back(std::move(hex_lower));
  forms.push_back(std::move(hex_upper));
  forms.push_back(std::move(percent));
  // An empty form would match everywhere.
  std::erase_if(forms, [](const std::string& f) { return f.empty(); });
  // std::unique removes only neighbours, so the sort must come first. Repeats are common: both
  // base64 alphabets agree when no "+" or "/" occurs.
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

// The times must be in order, oldest first, since dropping stops at the first recent one. With max
// 2, a window of 1000 and times 0 and 500, a call at 900 is refused; at 1000 the 0 is dropped and
// the call accepted.
bool rate_ok(std::deque<std::uint64_t>& times, std::uint64_t now, std::size_t max, std::uint64_t window_ms) {
  while (!times.empty() && (times.front() > now ? 0 : now - times.front()) >= window_ms) times.pop_front();
  // A refused call is not recorded, so repeated attempts do not lengthen the wait.
  if (times.size() >= max) return false;
  times.push_back(now);
  return true;
}

}  // namespace plugin
