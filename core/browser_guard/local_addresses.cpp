/*
 * Lists this computer's interface addresses as text and keeps the list for a while.
 * local_addresses asks one process-wide AddressCache, which calls read_interfaces when its list is
 * missing or too old; that walks the system's list through interface_addresses and address_text.
 */
#include "core/browser_guard/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <chrono>

namespace guard {
namespace {

std::optional<std::string> address_text(const sockaddr* addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(addr);
    // Loopback addresses are this computer by rule (is_local_host).
    if (reinterpret_cast<const std::uint8_t*>(&v4->sin_addr)[0] == 127) return std::nullopt;
    if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) return std::nullopt;
    return std::string(text);
  }
  if (addr->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(addr);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      // A mapped address holds its IPv4 bytes at 12 to 15, so byte 12 is the one that tells
      // loopback.
      if (v6->sin6_addr.s6_addr[12] == 127) return std::nullopt;
      if (::inet_ntop(AF_INET, v6->sin6_addr.s6_addr + 12, text, sizeof text) == nullptr) return std::nullopt;
      return std::string(text);
    }
    if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return std::nullopt;
    if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) return std::nullopt;
    return "[" + std::string(text) + "]";
  }
  return std::nullopt;
}

std::vector<std::string> read_interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  // The texts are copied out before the system's list is freed.
  std::vector<std::string> out = interface_addresses(list);
  ::freeifaddrs(list);
  return out;
}

std::uint64_t steady_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

std::vector<std::string> interface_addresses(const ifaddrs* list) {
  std::vector<std::string> out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs may give an interface without an address, which must not be dereferenced.
    if (entry->ifa_addr == nullptr) continue;
    std::optional<std::string> text = address_text(entry->ifa_addr);
    if (text) out.push_back(std::move(*text));
  }
  return out;
}

std::vector<std::string> AddressCache::get(std::uint64_t now_ms) {
  std::lock_guard lock(mu_);
  // The first comparison keeps the unsigned subtraction from wrapping when now_ms is behind
  // read_at_. A list read at 1,000 is still used at 60,999 and read again at 61,000.
  if (!read_at_ || (now_ms > *read_at_ && now_ms - *read_at_ > 59'999)) {
    list_ = read_();
    // Set only after the reader returns, so a reader that throws leaves the old time and the next
    // call tries again.
    read_at_ = now_ms;
  }
  return list_;
}

std::vector<std::string> local_addresses() {
  // The static is built once even when several threads make the first call together.
  static AddressCache cache(read_interfaces);
  return cache.get(steady_ms());
}

}  // namespace guard
