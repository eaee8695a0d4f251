#include "net/quic/udp_batch.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/uio.h>

#include <array>
#include <cstring>

namespace net::quic {
namespace {

// How many equal datagrams, and bytes, the kernel takes as one run it cuts
// up itself (its own limits are 64 and one IP packet's 64 KiB).
constexpr std::size_t kMostSegments = 64;
constexpr std::size_t kMostSegmentedBytes = 65000;

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

struct Sent {
  std::size_t upto = 0;  // the datagrams before it were sent (or lost on their own)
  std::size_t taken = 0;  // how many of them the kernel took
  bool refused = false;  // the kernel refused segmentation: the rest goes without
  bool stopped = false;  // the socket is full: the rest is lost, as on a full network
};

// Sends `sizes` datagrams laid end to end in `bytes` to `to` on `fd` in one
// sendmmsg: each message a run of equal datagrams (the last may be
// shorter) that the kernel segments, or one datagram each without
// `segment`.
Sent send_once(int fd, const sockaddr_storage& to, socklen_t to_size, std::span<const std::uint8_t> bytes,
              std::span<const std::uint16_t> sizes, bool segment) {
  constexpr std::size_t kControl = CMSG_SPACE(sizeof(std::uint16_t));
  std::array<mmsghdr, kMostMessages> messages{};
  std::array<iovec, kMostMessages> vectors{};
  alignas(cmsghdr) std::array<std::array<char, kControl>, kMostMessages> controls{};
  std::array<std::size_t, kMostMessages + 1> firsts{};
  std::size_t count = 0, next = 0, at = 0;
  while (next < sizes.size() && count < kMostMessages) {
    const std::uint16_t size = sizes[next];
    std::size_t run = 1, total = size;
    if (segment) {
      while (next + run < sizes.size() && run < kMostSegments && sizes[next + run] <= size &&
             total + sizes[next + run] <= kMostSegmentedBytes) {
        total += sizes[next + run];
        ++run;
        if (sizes[next + run - 1] < size) break;
      }
    }
    vectors[count] = {const_cast<std::uint8_t*>(bytes.data() + at), total};
    msghdr& m = messages[count].msg_hdr;
    m.msg_name = const_cast<sockaddr_storage*>(&to);
    m.msg_namelen = to_size;
    m.msg_iov = &vectors[count];
    m.msg_iovlen = 1;
    if (run > 1) {
      m.msg_control = controls[count].data();
      m.msg_controllen = kControl;
      cmsghdr* c = CMSG_FIRSTHDR(&m);
      c->cmsg_level = SOL_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
      std::memcpy(CMSG_DATA(c), &size, sizeof size);
    }
    firsts[count++] = next;
    next += run;
    at += total;
  }
  firsts[count] = next;
  Sent sent;
  std::size_t done = 0;
  while (done < count) {
    const int n = ::sendmmsg(fd, messages.data() + done, static_cast<unsigned>(count - done), MSG_DONTWAIT);
    if (n > 0) {
      for (std::size_t i = done; i < done + static_cast<std::size_t>(n); ++i) sent.taken += firsts[i + 1] - firsts[i];
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if ((errno == EIO || errno == EINVAL) && messages[done].msg_hdr.msg_controllen > 0) {
      sent.refused = true;
      break;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
      sent.stopped = true;
      break;
    }
    // Refused on its own (one too large for the route, say): the others
    // still go, as they did one by one.
    ++done;
  }
  sent.upto = firsts[done];
  return sent;
}

}  // namespace

std::size_t send_datagrams(int fd, const sockaddr_storage& to, socklen_t to_size, std::span<const std::uint8_t> bytes,
                           std::span<const std::uint16_t> sizes, std::atomic<bool>& segments) {
  std::size_t at = 0, taken = 0;
  while (!sizes.empty()) {
    const Sent sent = send_once(fd, to, to_size, bytes.subspan(at), sizes, segments.load());
    taken += sent.taken;
    for (std::size_t i = 0; i < sent.upto; ++i) at += sizes[i];
    sizes = sizes.subspan(sent.upto);
    if (sent.refused) {
      segments = false;
      continue;
    }
    if (sent.stopped) break;
  }
  return taken;
}

}  // namespace net::quic
