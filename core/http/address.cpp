/*
 * Takes web addresses apart by hand and answers which of them may be used. One splitter cuts the
 * text at the scheme, the end of the authority and any user information, and a second step parts
 * host from port; parse and is_allowed both build on these two. env_base_url puts its own scheme
 * and host rule on top of parse. blocked_ip stands apart and works on numeric IP text only.
 */
#include "core/http/address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "core/central/unicode.h"

namespace http_address {
namespace {

// Views into the text given to split, valid only as long as that text lives.
struct Split {
  std::string_view scheme;
  std::string_view authority;
  std::string_view rest;
};

std::optional<Split> split(std::string_view text) {
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  Split s;
  s.scheme = text.substr(0, sep);
  std::string_view after = text.substr(sep + 3);
  // The authority is bounded before "@" is looked for, so an "@" in a path or query is not taken
  // for user information. After the scheme, "u@h:80/a" gives authority "h:80" and rest "/a".
  std::size_t end = after.find_first_of("/?#");
  s.authority = after.substr(0, end);
  s.rest = end == std::string_view::npos ? std::string_view() : after.substr(end);
  // User information ends at the last "@" of the authority.
  if (std::size_t at = s.authority.rfind('@'); at != std::string_view::npos) s.authority.remove_prefix(at + 1);
  return s;
}

// The host of an authority without user information, and what follows it.
std::pair<std::string_view, std::string_view> host_and_port(std::string_view authority) {
  // An IPv6 host has colons of its own, so the port is looked for after the closing bracket:
  // "[::1]:80" gives "[::1]" and ":80". The brackets stay part of the host.
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return {authority, {}};
    return {authority.substr(0, close + 1), authority.substr(close + 1)};
  }
  std::size_t colon = authority.find(':');
  if (colon == std::string_view::npos) return {authority, {}};
  return {authority.substr(0, colon), authority.substr(colon)};
}

// Bytes from 0x80 up pass, which lets UTF-8 host names through. An empty host passes the loop as
// well, so parse tests for that first.
bool host_chars_ok(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    for (char c : host.substr(1, host.size() - 2)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    return host.size() > 2;
  }
  for (char c : host) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '%' || u >= 0x80)) return false;
  }
  return true;
}

}  // namespace

std::optional<Address> parse(std::string_view text) {
  auto s = split(text);
  if (!s) return std::nullopt;
  auto [host, after] = host_and_port(s->authority);
  if (host.empty() || !host_chars_ok(host)) return std::nullopt;
  Address a{std::string(s->scheme), std::string(host), std::nullopt, std::string(s->rest)};
  if (!after.empty()) {
    // Only a bracketed host can be followed by something other than a colon, as in "[::1]x".
    if (after.front() != ':') return std::nullopt;
    std::string_view digits = after.substr(1);
    // A colon with no digits is accepted and leaves the port unset.
    if (digits.empty()) return a;
    // At most five digits keeps the sum within 99999, so the int cannot overflow before the range
    // test.
    if (digits.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : digits) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    a.port = port;
  }
  return a;
}

std::optional<std::string> env_base_url(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::optional<Address> parts = parse(value);
  if (!parts) return std::nullopt;
  // https may name any host that parse accepts; plain http only this machine, under one of two
  // exact spellings.
  if (parts->scheme != "https" && !(parts->scheme == "http" && (parts->host == "127.0.0.1" || parts->host == "localhost"))) {
    return std::nullopt;
  }
  std::string text = value;
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

namespace {

bool blocked_v4(const unsigned char* a) {
  // The masks cover ranges inside the second byte: after 172, 16 to 31 (20 & 0xF0 is 16); after
  // 100, 64 to 127.
  return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
         (a[0] == 169 && a[1] == 254) || (a[0] == 100 && (a[1] & 0xC0) == 64);
}

}  // namespace

bool blocked_ip(std::string_view ip) {
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string text(ip);
  unsigned char bytes[16];
  if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) return blocked_v4(bytes);
  if (::inet_pton(AF_INET6, text.c_str(), bytes) != 1) return false;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(kMapped, kMapped + 12, bytes)) return blocked_v4(bytes + 12);
  // The first mask matches a leading byte of 0xFC or 0xFD, the second 0xFE followed by 0x80 to
  // 0xBF: the unique local and link-local ranges.
  return (bytes[0] & 0xFE) == 0xFC || (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80);
}

bool is_allowed(std::string_view text) {
  auto s = split(text);
  if (!s) return false;
  std::string_view host = host_and_port(s->authority).first;
  if (host.empty()) return false;
  if (s->scheme == "https") return true;
  // "localhost" matches in any letter case, while the scheme must be lower case. The IPv6 loopback
  // is compared with its brackets because host_and_port keeps them.
  return s->scheme == "http" && (host == "127.0.0.1" || central::uc::ascii_lower(host) == "localhost" || host == "[::1]");
}

}  // namespace http_address
