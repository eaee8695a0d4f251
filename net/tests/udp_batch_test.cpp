#include "net/quic/udp_batch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/unique_fd.h"
#include "tests/support/wait.h"

namespace {

// A sender and a receiver on 127.0.0.1; the receiver holds a few MiB.
struct Pair {
  UniqueFd sender, receiver;
  sockaddr_storage to{};
  socklen_t to_size = sizeof(sockaddr_in);

  Pair() {
    for (UniqueFd* fd : {&sender, &receiver}) {
      *fd = UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(::bind(fd->get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    const int size = 8 << 20;
    if (::setsockopt(receiver.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
      (void)::setsockopt(receiver.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    EXPECT_EQ(::getsockname(receiver.get(), reinterpret_cast<sockaddr*>(&to), &to_size), 0);
  }

  // The next `count` datagrams, each as it arrived.
  std::vector<std::string> receive(std::size_t count) {
    std::vector<std::string> got;
    char buffer[65536];
    while (got.size() < count) {
      pollfd p{receiver.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(test_support::kPatience).count())) != 1) break;
      const ssize_t n = ::recv(receiver.get(), buffer, sizeof buffer, 0);
      if (n < 0) break;
      got.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
};

// Datagrams of these sizes, laid end to end, each byte telling its
// datagram and place apart.
struct Batch {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint16_t> sizes;
  std::vector<std::string> datagrams;

  explicit Batch(std::vector<std::uint16_t> of) : sizes(std::move(of)) {
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      std::string d(sizes[i], '\0');
      for (std::size_t j = 0; j < d.size(); ++j) d[j] = static_cast<char>(i * 31 + j);
      datagrams.push_back(d);
      bytes.insert(bytes.end(), d.begin(), d.end());
    }
  }
};

std::vector<std::uint16_t> repeat(std::size_t count, std::uint16_t size) { return std::vector<std::uint16_t>(count, size); }

std::vector<std::uint16_t> join(std::vector<std::vector<std::uint16_t>> parts) {
  std::vector<std::uint16_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(UdpBatch, EveryDatagramArrivesWholeAndInOrderWithOrWithoutSegmentation) {
  const struct {
    const char* name;
    std::vector<std::uint16_t> sizes;
  } cases[] = {
      {"one", {1200}},
      {"a full run", repeat(40, 1452)},
      // Shorter ones end a run (acknowledgements between data); a longer
      // one starts the next.
      {"mixed", {1452, 1452, 1452, 600, 1452, 1452, 40, 40, 1200, 1452, 1}},
      // Past the kernel's 64 segments, and past 64 KiB in one run.
      {"more than a run holds", repeat(100, 1000)},
      {"more than a packet's bytes", repeat(60, 1452)},
      // More datagrams than one call carries, none of them a run.
      {"more than one call", repeat(70, 10)},
  };
  for (const auto& c : cases) {
    for (const bool segment : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (segment ? ", segmented" : ", one by one"));
      Pair pair;
      const Batch batch(c.sizes);
      std::atomic<bool> segments{segment};
      EXPECT_EQ(net::quic::send_datagrams(pair.sender.get(), pair.to, pair.to_size, batch.bytes, batch.sizes, segments),
                batch.sizes.size());
      EXPECT_EQ(pair.receive(batch.sizes.size()), batch.datagrams);
      EXPECT_EQ(segments.load(), segment) << "loopback segments";
    }
  }
}

TEST(UdpBatch, ASocketThatCannotSegmentGetsEveryDatagramOneByOneAndIsNotAskedAgain) {
  Pair pair;
  // Without checksums the kernel refuses to segment (EINVAL).
  const int on = 1;
  ASSERT_EQ(::setsockopt(pair.sender.get(), SOL_SOCKET, SO_NO_CHECK, &on, sizeof on), 0);
  const Batch batch(join({repeat(10, 1452), {300}, repeat(5, 1452)}));
  std::atomic<bool> segments{true};
  EXPECT_EQ(net::quic::send_datagrams(pair.sender.get(), pair.to, pair.to_size, batch.bytes, batch.sizes, segments),
            batch.sizes.size());
  EXPECT_FALSE(segments.load());
  EXPECT_EQ(pair.receive(batch.sizes.size()), batch.datagrams);
}

TEST(UdpBatch, ADatagramTheKernelRefusesIsLostAloneAndTheOthersGo) {
  Pair pair;
  // Larger than any UDP datagram can be: refused on its own (EMSGSIZE).
  std::vector<std::uint8_t> bytes(100 + 65535 + 100, 7);
  const std::vector<std::uint16_t> sizes{100, 65535, 100};
  std::atomic<bool> segments{false};
  EXPECT_EQ(net::quic::send_datagrams(pair.sender.get(), pair.to, pair.to_size, bytes, sizes, segments), 2u);
  EXPECT_EQ(pair.receive(2), (std::vector<std::string>{std::string(100, 7), std::string(100, 7)}));
}

}  // namespace
