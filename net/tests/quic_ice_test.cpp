/*
 * Runs a QUIC connection over a pair of ICE agents in one process and checks that a payload comes
 * back whole. echo_over_ice does the work: the agents swap descriptions, a connection is set on
 * each, and one stream carries the payload there and back. Datagrams reach a connection through a
 * Socket, which exists before the connection does and is emptied before the threads stop. The
 * tests differ in their payload, one short and one large enough to leave in batches.
 */
#include "net/quic/ice.h"

#include <openssl/rand.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>

#include "net/identity.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using net::quic::Connection;
using net::quic::IceConfig;
using net::quic::IcePath;
using net::quic::Stream;
namespace asio = boost::asio;

net::MachineKey random_key() {
  net::MachineKey key;
  RAND_bytes(key.secret.data(), static_cast<int>(key.secret.size()));
  return key;
}

// Hands an agent's datagrams to whichever connection sits on it, once one
// does; before that they are QUIC's to resend.
struct Socket {
  // Guards the pointer, which the test sets while an agent may be delivering on another thread.
  std::mutex mutex;
  std::shared_ptr<Connection> connection;
  void deliver(net::quic::DatagramList& datagrams) {
    std::shared_ptr<Connection> c;
    {
      std::lock_guard lock(mutex);
      c = connection;
    }
    // Called on a copy after the lock is released, so attach is not held up by a long batch and
    // the connection cannot vanish during the call.
    if (c) c->receive_batch(datagrams);
  }
  void attach(std::shared_ptr<Connection> c) {
    std::lock_guard lock(mutex);
    connection = std::move(c);
  }
};

// The callback keeps a reference to the socket, so the socket must outlive the agent.
std::shared_ptr<IcePath> agent(bool controlling, Socket& socket) {
  IceConfig config;
  config.controlling = controlling;
  config.local_addresses = {"127.0.0.1"};
  Result<std::shared_ptr<IcePath>> path = IcePath::create(
      config, [&socket](net::quic::DatagramList& d) { socket.deliver(d); }, nullptr);
  EXPECT_TRUE(path) << path.error().text();
  return path ? *path : nullptr;
}

struct Echoed {
  std::string back;
  bool direct = false;
  std::string client_sees, server_sees;
};

// `payload` over one stream of a connection on a fresh ICE pair, echoed
// back by the acceptor: what came back, and what each side saw of the
// other.
Echoed echo_over_ice(const net::MachineKey& a, const net::MachineKey& b, const std::string& payload) {
  Echoed out;
  // Before the io_context: the agents, held by its pending work, outlive it.
  Socket dialer_socket, acceptor_socket;
  asio::io_context io;
  // Keeps run() from returning in the workers before there is anything to do.
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) workers.emplace_back([&io] { io.run(); });
  // A void lambda called on the spot: a failed ASSERT leaves only the lambda, and the shutdown
  // after it still joins the workers.
  [&] {
    std::shared_ptr<IcePath> dialer = agent(true, dialer_socket);
    std::shared_ptr<IcePath> acceptor = agent(false, acceptor_socket);
    ASSERT_TRUE(dialer && acceptor);
    Result<std::string> offer = dialer->local_sdp(test_support::kPatience);
    ASSERT_TRUE(offer) << offer.error().text();
    Result<std::string> answer = acceptor->local_sdp(test_support::kPatience);
    ASSERT_TRUE(answer) << answer.error().text();
    // Each agent gets the other's description. The malformed one that follows must be refused
    // without spoiling the pair, which is used from here on.
    EXPECT_TRUE(acceptor->set_remote_sdp(*offer));
    EXPECT_TRUE(dialer->set_remote_sdp(*answer));
    EXPECT_FALSE(dialer->set_remote_sdp("not a description"));

    // Created and attached before the dialer's connection, so the first packet finds someone to
    // receive it.
    std::shared_ptr<Connection> server = *Connection::accept(io, a, {"voro/1"}, acceptor);
    acceptor_socket.attach(server);
    ASSERT_TRUE(test_support::wait_until([&] { return dialer->state() == IcePath::State::kReady; }, test_support::kPatience));
    out.direct = dialer->direct();
    std::shared_ptr<Connection> client = *Connection::dial(io, b, *net::public_id(a), "voro/1", dialer);
    dialer_socket.attach(client);

    // Leaves room for the five bytes of "echo " in front: for the 8 bytes of "over ice" the limit
    // is 24 and the answer 13.
    const std::size_t limit = payload.size() + 16;
    asio::co_spawn(
        server->executor(),
        [server, limit]() -> asio::awaitable<void> {
          if (!co_await server->established()) co_return;
          Result<Stream> s = co_await server->accept_stream();
          if (!s) co_return;
          Result<std::string> got = co_await s->read_to_end(limit);
          if (got && co_await s->write_all("echo " + *got)) co_await s->finish();
        },
        asio::detached);
    std::future<std::string> echoed = asio::co_spawn(
        client->executor(),
        [client, payload, limit]() -> asio::awaitable<std::string> {
          if (Result<void> up = co_await client->established(); !up) co_return up.error().text();
          Result<Stream> s = co_await client->open_stream();
          if (!s) co_return s.error().text();
          // finish marks the end of the payload, which the server's read_to_end waits for before
          // it answers.
          if (!co_await s->write_all(payload) || !co_await s->finish()) co_return "write failed";
          Result<std::string> back = co_await s->read_to_end(limit);
          co_return back ? *back : back.error().text();
        },
        asio::use_future);
    EXPECT_EQ(echoed.wait_for(test_support::kPatience), std::future_status::ready);
    // The failed EXPECT above does not stop the code, so this second look avoids a get() that
    // would block for good. After a timeout "back" stays empty.
    if (echoed.wait_for(0s) == std::future_status::ready) out.back = echoed.get();
    out.client_sees = client->remote_key();
    out.server_sees = server->remote_key();
    asio::post(client->executor(), [client] { client->close(0, "done"); });
    // From here on late datagrams are dropped, and the sockets no longer keep the connections
    // alive.
    dialer_socket.attach(nullptr);
    acceptor_socket.attach(nullptr);
  }();
  guard.reset();
  // Makes run() return even if a coroutine is still waiting, as after a timeout, so the joins
  // cannot hang.
  io.stop();
  for (std::thread& t : workers) t.join();
  return out;
}

TEST(QuicIce, AConnectionRunsOverAnIcePairFoundFromTheTwoDescriptions) {
  const net::MachineKey a = random_key(), b = random_key();
  const Echoed echoed = echo_over_ice(a, b, "over ice");
  EXPECT_EQ(echoed.back, "echo over ice");
  EXPECT_TRUE(echoed.direct);
  EXPECT_EQ(echoed.client_sees, *net::public_id(a));
  EXPECT_EQ(echoed.server_sees, *net::public_id(b));
}

// Bulk data leaves a direct pair in batches (runs the kernel segments) and
// arrives in bursts: every byte must still come through, in order.
TEST(QuicIce, BulkDataOverADirectPairArrivesWholeBothWays) {
  const net::MachineKey a = random_key(), b = random_key();
  // 24 MiB of random bytes, so a lost or swapped stretch cannot pass for the right one.
  std::string payload(24 << 20, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(payload.data()), static_cast<int>(payload.size()));
  const Echoed echoed = echo_over_ice(a, b, payload);
  ASSERT_TRUE(echoed.direct);
  // Five more for "echo ". If the echo failed, "back" may hold an error text instead, so its first
  // 200 characters are printed.
  ASSERT_EQ(echoed.back.size(), payload.size() + 5) << echoed.back.substr(0, 200);
  EXPECT_TRUE(echoed.back == "echo " + payload);
}

}  // namespace
