/*
 * Converts between "address:port" text and socket addresses, for numeric IPv4 and IPv6 only; no
 * host name is looked up. parse_address sets the family that the other functions then use to
 * choose the structure to read, and it accepts the text address_text writes for both families.
 */
#include "net/rendezvous/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace net::rendezvous {

Result<sockaddr_storage> parse_address(std::string_view text) {
  const Error bad("not an address:port: " + std::string(text));
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    // The size test comes before the index, so "[::1]" with nothing after the bracket is refused
    // without reading past the end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return bad;
    // For "[::1]:443" the bracket closes at 4, giving the host "::1" and the port "443".
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // The last colon splits, so an unbracketed "::1:80" reads as host "::1" and port 80.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return bad;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // Comparing `end` refuses trailing characters such as "80x"; 65536 is refused, while 0 passes.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) return bad;
  sockaddr_storage out{};
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string host_text(host);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (::inet_pton(AF_INET, host_text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(value));
  } else if (::inet_pton(AF_INET6, host_text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(value));
  } else {
    return bad;
  }
  return out;
}

std::string address_text(const sockaddr_storage& address) {
  char host[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(v4->sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6->sin6_port));
  }
  return "?";
}

socklen_t address_size(const sockaddr_storage& address) {
  // Any family but IPv6 gets the IPv4 size.
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// In host byte order. The 0 for another family looks the same as a real port 0.
std::uint16_t address_port(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return 0;
}

}  // namespace net::rendezvous
