/*
 * Turns address text into comparable IP values and back, and splits web addresses into scheme,
 * host, port and rest. parse_web_url leaves the parsing to url::parse, keeps four schemes, and
 * writes an IPv6 host through ip_text, so an IPv4-mapped host comes out as the same text as the
 * plain IPv4 one. The two range checks read the raw bytes, highest first, and also look at an IPv4
 * address embedded in an IPv6 one.
 */
#include "core/browser_guard/web_url.h"

#include <arpa/inet.h>

#include <cstring>
#include <utility>

#include "core/url/url.h"

namespace browser_guard {

std::optional<IpAddress> parse_ip(std::string_view text) {
  // A dotted address starts with a digit and the colon form holds a colon:
  // a host name is told apart without asking the system.
  if (text.empty() || (!(text.front() >= '0' && text.front() <= '9') && text.find(':') == std::string_view::npos)) {
    return std::nullopt;
  }
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string copy(text);
  IpAddress ip;
  if (::inet_pton(AF_INET, copy.c_str(), ip.bytes.data()) == 1) return ip;
  ip.v6 = true;
  if (::inet_pton(AF_INET6, copy.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

std::string ip_text(const IpAddress& ip) {
  auto dotted = [](const std::uint8_t* b) {
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
  };
  if (!ip.v6) return dotted(ip.bytes.data());
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip.bytes.data(), kMapped, 12) == 0) return dotted(ip.bytes.data() + 12);
  std::array<unsigned, 8> pieces{};
  for (int i = 0; i < 8; ++i) pieces[i] = (unsigned{ip.bytes[2 * i]} << 8) | ip.bytes[2 * i + 1];
  // The first longest run of two or more zero pieces is written "::".
  int best = -1;
  // Starting at 1 with a strict comparison leaves a single zero piece written out and keeps the
  // earlier of two equal runs.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before the run has already written its colon, so one more completes "::"; a run
      // at the start has to write both. 1:0:0:0:0:0:0:1 becomes "1:" + ":" + "1".
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (pieces[i] >> shift) & 0xf;
      // Leading zeros are skipped, but the last digit is written in every case: 0x0db8 gives "db8"
      // and 0 gives "0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

bool is_this_machine_ip(const IpAddress& ip) {
  if (!ip.v6) return ip.bytes[0] == 0 || ip.bytes[0] == 127;
  for (int i = 0; i < 10; ++i) {
    if (ip.bytes[i] != 0) return false;
  }
  const bool compatible = ip.bytes[10] == 0 && ip.bytes[11] == 0;
  const bool mapped = ip.bytes[10] == 0xff && ip.bytes[11] == 0xff;
  // :: and ::1 read as IPv4-compatible 0.0.0.0 and 0.0.0.1, which the rule
  // for the embedded address already calls this machine.
  return (compatible || mapped) && (ip.bytes[12] == 0 || ip.bytes[12] == 127);
}

bool is_link_local_ip(const IpAddress& ip) {
  if (!ip.v6) return ip.bytes[0] == 169 && ip.bytes[1] == 254;
  // The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0 does not.
  if (ip.bytes[0] == 0xfe && (ip.bytes[1] & 0xc0) == 0x80) return true;
  for (int i = 0; i < 10; ++i) {
    if (ip.bytes[i] != 0) return false;
  }
  return ip.bytes[10] == 0xff && ip.bytes[11] == 0xff && ip.bytes[12] == 169 && ip.bytes[13] == 254;
}

std::optional<WebUrl> parse_web_url(std::string_view text) {
  std::optional<url::Url> parsed = url::parse(text);
  if (!parsed || !parsed->host) return std::nullopt;
  if (parsed->scheme != "http" && parsed->scheme != "https" && parsed->scheme != "ws" && parsed->scheme != "wss") {
    return std::nullopt;
  }
  WebUrl web;
  web.scheme = std::move(parsed->scheme);
  const url::Host& host = *parsed->host;
  if (host.kind == url::Host::Kind::Ipv6) {
    IpAddress ip;
    ip.v6 = true;
    for (int i = 0; i < 8; ++i) {
      ip.bytes[2 * i] = static_cast<std::uint8_t>(host.ipv6[i] >> 8);
      ip.bytes[2 * i + 1] = static_cast<std::uint8_t>(host.ipv6[i] & 0xff);
    }
    web.host = ip_text(ip);
  } else {
    // Dots are stripped after serializing, so "localhost." and "localhost" give the same host text
    // to compare.
    web.host = url::serialize_host(host);
    while (!web.host.empty() && web.host.back() == '.') web.host.pop_back();
  }
  web.port = parsed->port;
  web.rest = std::move(parsed->path);
  // A query that is present but empty still adds its "?", and the same holds for the fragment's
  // "#".
  if (parsed->query) web.rest += "?" + *parsed->query;
  if (parsed->fragment) web.rest += "#" + *parsed->fragment;
  return web;
}

}  // namespace browser_guard
