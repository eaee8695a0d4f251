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
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using net::quic::Connection;
using net::quic::Stream;
namespace asio = boost::asio;
using testing::HasSubstr;

net::MachineKey random_key() {
  net::MachineKey key;
  RAND_bytes(key.secret.data(), static_cast<int>(key.secret.size()));
  return key;
}

// One end of a connected UDP socket pair on 127.0.0.1.
class UdpPath : public net::quic::Datagrams {
 public:
  explicit UdpPath(int fd) : fd_(fd) {}
  void send(std::span<const std::uint8_t> datagram) override {
    if (drop_.load()) return;
    (void)::send(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT);
  }
  // A black hole: what this end sends is lost.
  void drop_all() { drop_ = true; }

 private:
  int fd_;
  std::atomic<bool> drop_{false};
};

// Two connections over a loopback UDP pair, the acceptor on `server`, with
// two io workers and a reader thread per socket; everything ends with it.
class Link {
 public:
  Link() : guard_(asio::make_work_guard(io_)) {
    for (UniqueFd& fd : fds_) {
      fd = UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    for (int i = 0; i < 2; ++i) {
      sockaddr_in peer{};
      socklen_t size = sizeof peer;
      ::getsockname(fds_[1 - i].get(), reinterpret_cast<sockaddr*>(&peer), &size);
      ::connect(fds_[i].get(), reinterpret_cast<sockaddr*>(&peer), size);
      paths_[i] = std::make_shared<UdpPath>(fds_[i].get());
    }
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    stop_read_ = UniqueFd(p[0]);
    stop_write_ = UniqueFd(p[1]);
    for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { io_.run(); });
  }

  ~Link() {
    (void)::write(stop_write_.get(), "x", 1);
    for (std::thread& t : readers_) t.join();
    guard_.reset();
    io_.stop();
    for (std::thread& t : workers_) t.join();
    // What is left goes with the io_context's pending work, which holds it.
    server.reset();
    client.reset();
  }

  // Starts an acceptor under `server_key` and a dialer under `client_key`
  // that wants `wanted` over `alpn`.
  void start(const net::MachineKey& server_key, const net::MachineKey& client_key, const std::string& wanted,
             const std::string& alpn, std::vector<std::string> alpns = {"voro/1"}) {
    Result<std::shared_ptr<Connection>> s = Connection::accept(io_, server_key, std::move(alpns), paths_[0]);
    ASSERT_TRUE(s) << s.error().text();
    server = *s;
    readers_.emplace_back([this] { read_into(0, server); });
    Result<std::shared_ptr<Connection>> c = Connection::dial(io_, client_key, wanted, alpn, paths_[1]);
    ASSERT_TRUE(c) << c.error().text();
    client = *c;
    readers_.emplace_back([this] { read_into(1, client); });
  }

  UdpPath& path(int side) { return *paths_[side]; }

  std::shared_ptr<Connection> server, client;

 private:
  void read_into(int side, std::shared_ptr<Connection> connection) {
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      pollfd polls[2] = {{fds_[side].get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
      if (::poll(polls, 2, -1) < 0) continue;
      if (polls[1].revents) return;
      const ssize_t n = ::recv(fds_[side].get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) connection->receive(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    }
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  UniqueFd fds_[2];
  std::shared_ptr<UdpPath> paths_[2];
  UniqueFd stop_read_, stop_write_;
  std::vector<std::thread> workers_, readers_;
};

// Runs `body` on `connection`'s strand and gives its outcome.
std::string on(const std::shared_ptr<Connection>& connection, std::function<asio::awaitable<std::string>()> body) {
  std::future<std::string> done = asio::co_spawn(connection->executor(), std::move(body), asio::use_future);
  if (done.wait_for(test_support::kPatience) != std::future_status::ready) return "timed out";
  return done.get();
}

std::string text(const Result<void>& r) { return r ? "ok" : r.error().text(); }

// The acceptor's side of an echo: every stream the peer opens gets its own
// bytes back, until the connection ends.
void serve_echo(const std::shared_ptr<Connection>& server) {
  asio::co_spawn(
      server->executor(),
      [server]() -> asio::awaitable<void> {
        if (!co_await server->established()) co_return;
        for (;;) {
          Result<Stream> stream = co_await server->accept_stream();
          if (!stream) co_return;
          asio::co_spawn(
              server->executor(),
              [s = *stream]() mutable -> asio::awaitable<void> {
                Result<std::string> got = co_await s.read_to_end(1 << 20);
                if (!got) co_return;
                if (co_await s.write_all(*got)) co_await s.finish();
              },
              asio::detached);
        }
      },
      asio::detached);
}

asio::awaitable<std::string> echo_once(std::shared_ptr<Connection> client, std::string bytes) {
  Result<Stream> stream = co_await client->open_stream();
  if (!stream) co_return stream.error().text();
  if (Result<void> w = co_await stream->write_all(bytes); !w) co_return w.error().text();
  if (Result<void> f = co_await stream->finish(); !f) co_return f.error().text();
  Result<std::string> back = co_await stream->read_to_end(bytes.size());
  co_return back ? *back : back.error().text();
}

TEST(QuicConnection, BothSidesProveTheirKeysAndAgreeOnTheProtocol) {
  const net::MachineKey a = random_key(), b = random_key();
  Link link;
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
  std::string big(700 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 1000);
  EXPECT_EQ(on(link.client, [&]() -> asio::awaitable<std::string> { co_return co_await echo_once(link.client, "hello"); }),
            "hello");
  EXPECT_TRUE(on(link.client, [&]() -> asio::awaitable<std::string> { co_return co_await echo_once(link.client, big); }) ==
              big);
}

TEST(QuicConnection, AThousandStreamsLeaveNoStateOnEitherSide) {
  const net::MachineKey a = random_key(), b = random_key();
  Link link;
  link.start(a, b, *net::public_id(a), "voro/1");
  serve_echo(link.server);
  EXPECT_EQ(on(link.client,
               [&]() -> asio::awaitable<std::string> {
                 for (int i = 0; i < 1000; ++i) {
                   const std::string sent = "stream " + std::to_string(i);
                   std::string back = co_await echo_once(link.client, sent);
                   if (back != sent) co_return "stream " + std::to_string(i) + ": " + back;
                 }
                 while (link.client->stream_count() != 0) co_await link.client->wait_change();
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
  link.start(a, b, *net::public_id(other), "voro/1");
  const std::string refused =
      on(link.client, [c = link.client]() -> asio::awaitable<std::string> { co_return text(co_await c->established()); });
  EXPECT_EQ(refused, "the machine answered with the key " + *net::public_id(a) + ", not " + *net::public_id(other));
  ASSERT_TRUE(link.client->close_info());
  EXPECT_FALSE(link.client->close_info()->application);
  // The acceptor hears of it and admits nothing.
  EXPECT_NE(on(link.server, [s = link.server]() -> asio::awaitable<std::string> { co_return text(co_await s->established()); }),
            "ok");
  EXPECT_EQ(link.server->remote_key(), "");
}

TEST(QuicConnection, AProtocolTheAcceptorDoesNotTakeFailsTheHandshake) {
  const net::MachineKey a = random_key(), b = random_key();
  Link link;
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
                 Result<void> up = co_await s->established();
                 if (!up) co_return up.error().text();
                 s->close(1, "not paired");
                 co_return "ok";
               }),
            "ok");
  EXPECT_EQ(on(link.client,
               [c = link.client]() -> asio::awaitable<std::string> {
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
                   Result<Stream> s = co_await c->open_stream();
                   co_return s ? "opened" : s.error().text();
                 }),
              HasSubstr("not paired"));
}

TEST(QuicConnection, AnAcceptorThatNeverAnswersEndsTheDialInTime) {
  const net::MachineKey a = random_key(), b = random_key();
  Link link;
  link.path(0).drop_all();
  link.start(a, b, *net::public_id(a), "voro/1");
  EXPECT_EQ(on(link.client, [c = link.client]() -> asio::awaitable<std::string> { co_return text(co_await c->established()); }),
            "the handshake timed out");
  link.server->close(0, "");
}

}  // namespace
