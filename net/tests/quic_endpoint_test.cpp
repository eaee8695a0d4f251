/*
 * Links whole endpoints through a real rendezvous server on loopback, from registration to a
 * connection and its close. The fixture starts the server, and endpoint() binds endpoints to it,
 * each with a new key. A listening endpoint must be online before another dials its id, and it
 * accepts on a second thread because accept and connect both block. What the two sides then do on
 * the connection runs on its executor through "on".
 */
#include "net/quic/endpoint.h"

#include <openssl/rand.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "net/identity.h"
#include "net/rendezvous/server.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using net::quic::Connection;
using net::quic::Endpoint;
using net::quic::EndpointConfig;
namespace asio = boost::asio;

net::MachineKey random_key() {
  net::MachineKey key;
  RAND_bytes(key.secret.data(), static_cast<int>(key.secret.size()));
  return key;
}

// A rendezvous on loopback with no STUN or TURN: host candidates on
// 127.0.0.1 link the endpoints directly.
class EndpointTest : public testing::Test {
 protected:
  // Port 0 lets the system choose a free port, which endpoint() reads back from the server, so
  // tests running side by side do not collide. A failed start ends the test before its body runs.
  void SetUp() override {
    Result<std::unique_ptr<net::rendezvous::Server>> started =
        net::rendezvous::Server::start("127.0.0.1:0", {}, [](const std::string&) {});
    ASSERT_TRUE(started) << started.error().text();
    server_ = std::move(*started);
  }

  std::shared_ptr<Endpoint> endpoint(std::vector<std::string> alpns) {
    EndpointConfig config;
    config.key = random_key();
    config.alpns = std::move(alpns);
    config.relays = {"http://127.0.0.1:" + std::to_string(server_->port())};
    config.local_addresses = {"127.0.0.1"};
    Result<std::shared_ptr<Endpoint>> bound = Endpoint::bind(std::move(config));
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this method has to
    // return one.
    EXPECT_TRUE(bound) << bound.error().text();
    return *bound;
  }

  std::unique_ptr<net::rendezvous::Server> server_;
};

// Blocks the calling thread until the coroutine is done, so it must not be called from the
// connection's own executor. Callers name T themselves, because it cannot be deduced from a
// lambda.
template <class T>
T on(const std::shared_ptr<Connection>& c, std::function<asio::awaitable<T>()> body) {
  std::future<T> done = asio::co_spawn(c->executor(), std::move(body), asio::use_future);
  EXPECT_EQ(done.wait_for(test_support::kPatience), std::future_status::ready);
  return done.get();
}

TEST_F(EndpointTest, ADialReachesTheListeningEndpointAndHearsItsClose) {
  std::shared_ptr<Endpoint> a = endpoint({"voro/1"});
  ASSERT_TRUE(a->wait_online(test_support::kPatience));
  // A dialer that registers nothing, as pairing's throwaway endpoint.
  std::shared_ptr<Endpoint> b = endpoint({});
  std::thread acceptor([a] {
    std::shared_ptr<Connection> c = a->accept();
    // Null when the endpoint was closed while waiting, which is how a failed dial below releases
    // this thread.
    if (!c) return;
    on<bool>(c, [c]() -> asio::awaitable<bool> {
      if (!co_await c->established()) co_return false;
      c->close(1, "not paired");
      co_return true;
    });
  });
  Result<std::shared_ptr<Connection>> linked = b->connect(a->id(), "voro/1");
  if (!linked) a->close();  // the acceptor waits no longer
  // Joined before the ASSERT, which may return: destroying a thread that is still joinable ends
  // the whole program.
  acceptor.join();
  ASSERT_TRUE(linked) << linked.error().text();
  std::shared_ptr<Connection> c = *linked;
  EXPECT_EQ(c->remote_key(), a->id());
  EXPECT_TRUE(c->direct());
  on<bool>(c, [c]() -> asio::awaitable<bool> {
    co_await c->wait_closed();
    co_return true;
  });
  ASSERT_TRUE(c->close_info());
  EXPECT_EQ(c->close_info()->code, 1u);
  EXPECT_EQ(c->close_info()->reason, "not paired");
}

TEST_F(EndpointTest, TwoRegisteredEndpointsLinkOverTheirHomeRegistrations) {
  std::shared_ptr<Endpoint> a = endpoint({"voro/1"}), b = endpoint({"voro/1"});
  ASSERT_TRUE(a->wait_online(test_support::kPatience));
  ASSERT_TRUE(b->wait_online(test_support::kPatience));
  std::promise<std::string> seen;
  std::thread acceptor([a, &seen] {
    std::shared_ptr<Connection> c = a->accept();
    if (!c) return seen.set_value("none");
    seen.set_value(on<std::string>(c, [c]() -> asio::awaitable<std::string> {
      Result<void> up = co_await c->established();
      co_return up ? c->remote_key() : up.error().text();
    }));
  });
  Result<std::shared_ptr<Connection>> linked = b->connect(a->id(), "voro/1");
  if (!linked) a->close();  // the acceptor waits no longer
  acceptor.join();
  ASSERT_TRUE(linked) << linked.error().text();
  // Both branches of the acceptor set the promise and the thread has been joined, so this does not
  // wait.
  EXPECT_EQ(seen.get_future().get(), b->id());
  // The registrations stay: each is still online.
  EXPECT_TRUE(a->online());
  EXPECT_TRUE(b->online());
  // Posted so that the close runs on the connection's executor; the captured pointer keeps the
  // connection alive until then.
  asio::post((*linked)->executor(), [c = *linked] { c->close(0, ""); });
}

TEST_F(EndpointTest, AKeyNobodyRegisteredIsNotOnline) {
  std::shared_ptr<Endpoint> b = endpoint({});
  // A key made on the spot, which no endpoint has registered with the rendezvous.
  Result<std::shared_ptr<Connection>> linked = b->connect(*net::public_id(random_key()), "voro/1");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(), "the machine is not online");
}

}  // namespace
