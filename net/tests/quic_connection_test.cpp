/*
 * Drives both ends of a QUIC connection in one process, joined by a Link whose paths a test can
 * cut. A test makes one key for the acceptor and one for the dialer, starts the link with the key
 * and protocol the dialer expects, then runs coroutines on either end through "on" and compares
 * the text they return. Data tests put serve_echo on the server first and send through streams
 * from the client. The others look at how a handshake or a connection ends, and at what each side
 * can tell about it afterwards.
 */
#include "net/quic/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>

#include "core/unique_fd.h"
#include "net/identity.h"
#include "net/tests/quic_link.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using net::quic::Connection;
using net::quic::Stream;
namespace asio = boost::asio;
using testing::HasSubstr;
using net_test::Link;
using net_test::on;
using net_test::random_key;

// Folds success and failure into one string, so a failed comparison prints the error itself.
std::string text(const Result<void>& r) { return r ? "ok" : r.error().text(); }

// The acceptor's side of an echo: every stream the peer opens gets its own
// bytes back, until the connection ends.
void serve_echo(const std::shared_ptr<Connection>& server) {
  // Detached, so serve_echo returns at once and the loop runs beside the test. The captured
  // pointer keeps the connection alive until accept_stream fails.
  asio::co_spawn(
      server->executor(),
      [server]() -> asio::awaitable<void> {
        if (!co_await server->established()) co_return;
        for (;;) {
          Result<Stream> stream = co_await server->accept_stream();
          if (!stream) co_return;
          // One coroutine for each stream lets the loop accept the next stream while an earlier
          // one is still being read.
          asio::co_spawn(
              server->executor(),
              [s = *stream]() mutable -> asio::awaitable<void> {
                // Nothing is sent back until the peer has finished its side. The cap of 16 MiB
                // leaves room for the largest message here, 10 MiB.
                Result<std::string> got = co_await s.read_to_end(16 << 20);
                if (!got) co_return;
                if (co_await s.write_all(*got)) co_await s.finish();
              },
              asio::detached);
        }
      },
      asio::detached);
}

// Takes its arguments by value, because the coroutine outlives the call that makes it and a
// reference to a temporary such as "hello" could dangle. An error comes back as text in place of
// the echo, so the caller's comparison fails and shows it.
asio::awaitable<std::string> echo_once(std::shared_ptr<Connection> client, std::string bytes) {
  Result<Stream> stream = co_await client->open_stream();
  if (!stream) co_return stream.error().text();
  if (Result<void> w = co_await stream->write_all(bytes); !w) co_return w.error().text();
  // Ends the sending side. Without it the server's read_to_end would go on waiting and no echo
  // would ever start.
  if (Result<void> f = co_await stream->finish(); !f) co_return f.error().text();
  Result<std::string> back = co_await stream->read_to_end(bytes.size());
  co_return back ? *back : back.error().text();
}

TEST(QuicConnection, BothSidesProveTheirKeysAndAgreeOnTheProtocol) {
  const net::MachineKey a = random_key(), b = random_key();
  Link link;
  // The acceptor holds key a and the dialer key b, and the dialer is told to expect a. The
  // protocol it asks for is second in the acceptor's list, so taking the first entry blindly would
  // fail the test.
  link.start(a, b, *net::public_id(a), "voro/1", {"voro-pair/1", "voro/1"});
  EXPECT_EQ(on(link.client, [c = link.client]() -> asio::awaitable<std::string> { co_return text(co_await c->established()); }),
            "ok");
  EXPECT_EQ(on(link.server, [s = link.server]() -> asio::awaitable<std::string> { co_return text(co_await s->established()); }),
            "ok");
  EXPECT_EQ(link.client->remote_key(), *net::public_id(a));
  EXPECT_EQ(link.server->remote_key(), *net::public_id(b));
  EXPECT_EQ(link.client->alpn(), "voro/1");
  EXPECT_EQ(link.server->alpn(), "voro/1");
}

TEST(QuicConnection, AStreamCarriesBytesBothWaysAcrossManyPackets) {
  const net::MachineKey a = random_key(), b = random_key();
  Link link;
  link.start(a, b, *net::public_id(a), "voro/1");
  serve_echo(link.server);
  // Several windows' worth, so flow control has to open as the reader reads.
  std::string big(10 * 1024 * 1024, '\0');
  // The first term alone repeats every 256 bytes; the second shifts the pattern as it goes, so a
  // misplaced block shows. Byte 0 is 0, while byte 1024 is 7168 + 1, which is 1 modulo 256.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1000);
  EXPECT_EQ(on(link.client, [&]() -> asio::awaitable<std::string> { co_return co_await echo_once(link.client, "hello"); }),
            "hello");
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 10 MiB.
  EXPECT_TRUE(on(link.client, [&]() -> asio::awaitable<std::string> { co_return co_await echo_once(link.client, big); }) ==
              big);
}

// A reader taking small pieces while much more waits, then the rest at once:
// every byte in order, whatever each read leaves behind.
TEST(QuicConnection, AReaderTakingSmallPiecesThenTheRestGetsEveryByteInOrder) {
  const net::MachineKey a = random_key(), b = random_key();
  Link link;
  link.start(a, b, *net::public_id(a), "voro/1");
  serve_echo(link.server);
  std::string big(6 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + i / 777);
  const std::string back = on(link.client, [&]() -> asio::awaitable<std::string> {
    Result<Stream> stream = co_await link.client->open_stream();
    if (!stream) co_return stream.error().text();
    if (Result<void> w = co_await stream->write_all(big); !w) co_return w.error().text();
    if (Result<void> f = co_await stream->finish(); !f) co_return f.error().text();
    std::string got;
    // One round of the five sizes takes at most 70,640 bytes, so reaching the 3 MiB halfway mark
    // needs more than 44 rounds, with reads that start at many different offsets.
    const std::size_t pieces[] = {1, 1000, 4096, 65536, 7};
    for (std::size_t i = 0; got.size() < big.size() / 2; ++i) {
      Result<std::string> some = co_await stream->read_some(pieces[i % std::size(pieces)]);
      if (!some) co_return some.error().text();
      // An empty read means the stream has ended, which is too soon while half the data is still
      // due. A read shorter than asked is fine; a longer one is not.
      if (some->empty()) co_return "ended early at " + std::to_string(got.size());
      if (some->size() > pieces[i % std::size(pieces)]) co_return "a read gave more than it was asked";
      got += *some;
    }
    // The three kinds of read share one position in the stream, so the exact read must begin where
    // the last small piece stopped, and read_to_end three bytes later.
    Result<std::string> exact = co_await stream->read_exact(3);
    if (!exact) co_return exact.error().text();
    got += *exact;
    Result<std::string> rest = co_await stream->read_to_end(big.size());
    if (!rest) co_return rest.error().text();
    co_return got + *rest;
  });
  // An error text returned by the coroutine fails here on its length, before the contents are
  // compared.
  EXPECT_EQ(back.size(), big.size());
  EXPECT_TRUE(back == big);
}

TEST(QuicConnection, AThousandStreamsLeaveNoStateOnEitherSide) {
  const net::MachineKey a = random_key(), b = random_key();
  Link link;
  link.start(a, b, *net::public_id(a), "voro/1");
  serve_echo(link.server);
  EXPECT_EQ(on(link.client,
               [&]() -> asio::awaitable<std::string> {
                 // Streams run one after another, each with its own text, so an echo delivered to
                 // the wrong stream is caught and named.
                 for (int i = 0; i < 1000; ++i) {
                   const std::string sent = "stream " + std::to_string(i);
                   std::string back = co_await echo_once(link.client, sent);
                   if (back != sent) co_return "stream " + std::to_string(i) + ": " + back;
                 }
                 while (link.client->stream_count() != 0) co_await link.client->wait_change();
                 // Reached only when the count is zero; a stream left behind would keep the loop
                 // above waiting. The server keeps its own count and is checked the same way next.
                 co_return "ok";
               }),
            "ok");
  EXPECT_EQ(on(link.server,
               [&]() -> asio::awaitable<std::string> {
                 while (link.server->stream_count() != 0) co_await link.server->wait_change();
                 co_return "ok";
               }),
            "ok");
}

TEST(QuicConnection, TheDialerRefusesAnyKeyButTheOneItDialed) {
  const net::MachineKey a = random_key(), b = random_key(), other = random_key();
  Link link;
  // The acceptor still holds a, but the dialer is told to expect the key of "other", so the
  // message must name both.
  link.start(a, b, *net::public_id(other), "voro/1");
  const std::string refused =
      on(link.client, [c = link.client]() -> asio::awaitable<std::string> { co_return text(co_await c->established()); });
  EXPECT_EQ(refused, "the machine answered with the key " + *net::public_id(a) + ", not " + *net::public_id(other));
  ASSERT_TRUE(link.client->close_info());
  // The handshake itself failed, so the close is the transport's and not one that an application
  // asked for with close().
  EXPECT_FALSE(link.client->close_info()->application);
  // The acceptor hears of it and admits nothing.
  EXPECT_NE(on(link.server, [s = link.server]() -> asio::awaitable<std::string> { co_return text(co_await s->established()); }),
            "ok");
  EXPECT_EQ(link.server->remote_key(), "");
}

TEST(QuicConnection, AProtocolTheAcceptorDoesNotTakeFailsTheHandshake) {
  const net::MachineKey a = random_key(), b = random_key();
  Link link;
  // The dialer's one protocol is missing from the acceptor's list, so there is nothing to agree
  // on. The wording of the error is left open on both sides.
  link.start(a, b, *net::public_id(a), "voro-pair/1", {"voro/1"});
  EXPECT_NE(on(link.client, [c = link.client]() -> asio::awaitable<std::string> { co_return text(co_await c->established()); }),
            "ok");
  EXPECT_NE(on(link.server, [s = link.server]() -> asio::awaitable<std::string> { co_return text(co_await s->established()); }),
            "ok");
}

TEST(QuicConnection, TheCloseCodeAndReasonReachTheOtherSide) {
  const net::MachineKey a = random_key(), b = random_key();
  Link link;
  link.start(a, b, *net::public_id(a), "voro/1");
  // Refused right after the handshake, as a peer that is not listed is.
  EXPECT_EQ(on(link.server,
               [s = link.server]() -> asio::awaitable<std::string> {
                 // The close has to wait for the handshake: before that QUIC cannot carry an
                 // application's code and reason to the peer.
                 Result<void> up = co_await s->established();
                 if (!up) co_return up.error().text();
                 s->close(1, "not paired");
                 co_return "ok";
               }),
            "ok");
  EXPECT_EQ(on(link.client,
               [c = link.client]() -> asio::awaitable<std::string> {
                 // Once this returns the peer's close has arrived, so close_info can be read
                 // below.
                 co_await c->wait_closed();
                 co_return "ok";
               }),
            "ok");
  ASSERT_TRUE(link.client->close_info());
  EXPECT_TRUE(link.client->close_info()->application);
  EXPECT_EQ(link.client->close_info()->code, 1u);
  EXPECT_EQ(link.client->close_info()->reason, "not paired");
  EXPECT_THAT(on(link.client,
                 [c = link.client]() -> asio::awaitable<std::string> {
                   // A stream asked for after the close fails, and its error repeats the reason
                   // the peer gave.
                   Result<Stream> s = co_await c->open_stream();
                   co_return s ? "opened" : s.error().text();
                 }),
              HasSubstr("not paired"));
}

TEST(QuicConnection, AnAcceptorThatNeverAnswersEndsTheDialInTime) {
  const net::MachineKey a = random_key(), b = random_key();
  Link link;
  // Set before start, so that not even the first packet gets through.
  link.path(0).drop_all();
  link.start(a, b, *net::public_id(a), "voro/1");
  EXPECT_EQ(on(link.client, [c = link.client]() -> asio::awaitable<std::string> { co_return text(co_await c->established()); }),
            "the handshake timed out");
  link.server->close(0, "");
}

}  // namespace
