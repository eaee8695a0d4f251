// net/tests/quic_link.h: two QUIC connections over a loopback UDP pair for
// the network's tests, and a way to run a coroutine on one's strand.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>

#include "core/unique_fd.h"
#include "net/identity.h"
#include "net/quic/connection.h"
#include "tests/support/wait.h"

namespace net_test {

using net::quic::Connection;
namespace asio = boost::asio;

inline net::MachineKey random_key() {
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
inline std::string on(const std::shared_ptr<Connection>& connection, std::function<asio::awaitable<std::string>()> body) {
  std::future<std::string> done = asio::co_spawn(connection->executor(), std::move(body), asio::use_future);
  if (done.wait_for(test_support::kPatience) != std::future_status::ready) return "timed out";
  return done.get();
}

}  // namespace net_test
