// net/quic/udp_batch.h: many datagrams to one address in few system calls:
// one sendmmsg a batch, each message a run of equal datagrams that the
// kernel cuts up itself (UDP segmentation) where the socket's route allows
// it, else one datagram a message.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace net::quic {

// Datagrams given to the kernel in one call, at most.
inline constexpr std::size_t kMostMessages = 64;

// Sends the datagrams laid end to end in `bytes`, `sizes` giving each
// one's length, to `to` on the non-blocking UDP socket `fd`, in order.
// `segments` says whether to let the kernel segment runs; it is turned off
// for good the first time the kernel refuses (EIO or EINVAL: no checksum
// offload, a datagram beyond the route's MTU), and the rest goes without.
// A datagram refused on its own is lost alone; once the socket is full the
// rest is lost, as on a full network. Returns how many datagrams the
// kernel took.
std::size_t send_datagrams(int fd, const sockaddr_storage& to, socklen_t to_size, std::span<const std::uint8_t> bytes,
                           std::span<const std::uint16_t> sizes, std::atomic<bool>& segments);

}  // namespace net::quic
