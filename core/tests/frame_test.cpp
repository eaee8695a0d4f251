#include "core/frame.h"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "core/proto/handshake.h"

namespace {

// Both ends of a Unix stream socket pair, closed on destruction.
struct SocketPair {
  int a = -1, b = -1;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    a = fds[0];
    b = fds[1];
  }
  ~SocketPair() {
    close_a();
    close_b();
  }
  void close_a() {
    if (a >= 0) ::close(a);
    a = -1;
  }
  void close_b() {
    if (b >= 0) ::close(b);
    b = -1;
  }
  void send(const wire::Bytes& bytes) const {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(a, bytes.data(), bytes.size()));
  }
  wire::Bytes receive_all() {
    close_a();
    wire::Bytes out;
    std::uint8_t buf[256];
    for (ssize_t n; (n = ::read(b, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
    return out;
  }
};

TEST(Frame, HelloFrameBytes) {
  SocketPair s;
  // A request is its variant index (Hello is 0) followed by the record.
  wire::Writer w;
  w.index(0);
  auto hello = wire::encode(proto::Hello{66, proto::ClientKind::Cli});
  ASSERT_TRUE(hello);
  wire::Bytes payload = w.take();
  payload.insert(payload.end(), hello->begin(), hello->end());
  ASSERT_TRUE(frame::write_frame(s.a, payload));
  EXPECT_EQ(wire::Bytes({0x00, 0x00, 0x00, 0x03, 0x00, 0x42, 0x01}), s.receive_all());
}

TEST(Frame, WritesAndReadsMessagesBack) {
  SocketPair s;
  ASSERT_TRUE(frame::write_message(s.a, proto::Hello{66, proto::ClientKind::Phone}));
  ASSERT_TRUE(frame::write_message(s.a, proto::Hello{65, proto::ClientKind::App}));
  s.close_a();
  auto first = frame::read_message<proto::Hello>(s.b);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((proto::Hello{66, proto::ClientKind::Phone}), **first);
  auto second = frame::read_message<proto::Hello>(s.b);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(65u, (*second)->version);
  auto end = frame::read_message<proto::Hello>(s.b);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end) << "a clean close gives no message";
}

TEST(Frame, CloseInsideTheLengthIsAQuietEnd) {
  for (std::size_t n = 0; n < 4; ++n) {
    SocketPair s;
    s.send(wire::Bytes(n, 0x00));
    s.close_a();
    auto got = frame::read_frame(s.b);
    ASSERT_TRUE(got) << n;
    EXPECT_FALSE(*got) << n;
  }
}

TEST(Frame, TooLargeIsInvalidDataAndThePayloadIsNotRead) {
  SocketPair s;
  s.send({0x10, 0x00, 0x00, 0x01, 0xAA});
  auto got = frame::read_frame(s.b);
  ASSERT_FALSE(got);
  EXPECT_EQ("frame too large: 268435457", got.error().text());
  EXPECT_TRUE(frame::is_invalid_data(got.error()));
  std::uint8_t next = 0;
  EXPECT_EQ(1, ::read(s.b, &next, 1));
  EXPECT_EQ(0xAA, next);
}

TEST(Frame, TheLimitItselfIsAccepted) {
  // Only the header is sent: the reader must not refuse 0x10000000 itself.
  SocketPair s;
  s.send({0x10, 0x00, 0x00, 0x00, 0x01});
  s.close_a();
  auto got = frame::read_frame(s.b);
  ASSERT_FALSE(got);
  EXPECT_FALSE(frame::is_invalid_data(got.error()));
  EXPECT_EQ("the connection ended inside a frame", got.error().text());
}

TEST(Frame, UndecodablePayloadIsInvalidDataWithTheDecoderText) {
  SocketPair s;
  s.send({0x00, 0x00, 0x00, 0x00});  // an empty payload
  s.send({0x00, 0x00, 0x00, 0x02, 0x42, 0x07});  // client kind 7 does not exist
  auto empty = frame::read_message<proto::Hello>(s.b);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(frame::is_invalid_data(empty.error()));
  EXPECT_EQ("Hit the end of buffer, expected more data", empty.error().text());
  auto bad_kind = frame::read_message<proto::Hello>(s.b);
  ASSERT_FALSE(bad_kind);
  EXPECT_EQ("Decoding failed", bad_kind.error().text());
}

TEST(Frame, ClosedPeerIsAnErrorNotASignal) {
  SocketPair s;
  s.close_b();
  const auto old = std::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end the test process
  auto st = frame::write_frame(s.a, wire::Bytes{1, 2, 3});
  std::signal(SIGPIPE, old);
  ASSERT_FALSE(st);
  EXPECT_EQ(EPIPE, st.error().code());
}

TEST(Frame, LargePayloadCrossesTheSocketWhole) {
  SocketPair s;
  wire::Bytes big(3 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  std::thread writer([&] { EXPECT_TRUE(frame::write_frame(s.a, big)); });
  auto got = frame::read_frame(s.b);
  writer.join();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(big, **got);
}

TEST(Frame, WorksOnPipes) {
  int fds[2];
  ASSERT_EQ(0, ::pipe(fds));
  ASSERT_TRUE(frame::write_frame(fds[1], wire::Bytes{9, 8}));
  ::close(fds[1]);
  auto got = frame::read_frame(fds[0]);
  ::close(fds[0]);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(wire::Bytes({9, 8}), **got);
}

}  // namespace
