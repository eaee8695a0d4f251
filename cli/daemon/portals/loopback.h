// cli/daemon/portals/loopback.h: TCP sockets on this machine's loopback
// addresses (127.0.0.1 and [::1]), as the port checks of the portals and
// the local proxy use them.
#pragma once

#include <chrono>
#include <cstdint>

namespace portals {

// A socket of `family` (AF_INET or AF_INET6) bound to its loopback address
// at `port`, listening when `listen` is set (IPv6 only, so the two families
// never share one socket). -1 when a step failed, its errno in `err`.
int bind_loopback(int family, std::uint16_t port, bool listen, int& err);
// A blocking socket connected to the loopback address of `family` at
// `port` within `limit`; -1 when nothing accepted it in time.
int connect_loopback(int family, std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace portals
