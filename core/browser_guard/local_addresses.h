// core/browser_guard/local_addresses.h: this computer's own interface
// addresses, which make a page on one of them a page of this machine. The
// operating system's list is read at most once a minute per process, so the
// page rules that ask for it on every action cost no system call.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ifaddrs;

namespace guard {

// The IPv4 and IPv6 addresses of every interface, as texts (an IPv6 address
// in square brackets, an IPv4-mapped one as its IPv4 address; loopback
// addresses left out), read from the operating system and
// kept process-wide for 60 s. A failed read gives an empty list, kept as
// long. Callable from any thread.
std::vector<std::string> local_addresses();

// The addresses of an interface list as getifaddrs gives it, in its order
// with any repeats; loopback entries and entries without an IPv4 or IPv6
// address are skipped.
std::vector<std::string> interface_addresses(const ifaddrs* list);

// A list read through `read` and kept: read again when it was never read or
// was read more than 59,999 ms before the time asked with. Thread-safe; the
// reader runs under the cache's lock, so concurrent callers read once.
class AddressCache {
 public:
  using Reader = std::function<std::vector<std::string>()>;
  explicit AddressCache(Reader read) : read_(std::move(read)) {}

  // The list as of `now_ms` (milliseconds on a clock that does not go back).
  std::vector<std::string> get(std::uint64_t now_ms);

 private:
  const Reader read_;
  std::mutex mu_;
  std::optional<std::uint64_t> read_at_;  // guarded by mu_
  std::vector<std::string> list_;         // guarded by mu_
};

}  // namespace guard
