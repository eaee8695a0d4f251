// net/quic/endpoint.h: this machine's endpoint in the fleet network,
// known to other machines by its ed25519 key. It keeps a registration with
// its home relay's rendezvous (the first relay of its list): while it has
// one the endpoint is online and that relay is its relay address.
//
// A link is QUIC over ICE: the two agents' descriptions pass through the
// rendezvous as an offer and its answer, then datagrams go directly or
// through the relay's TURN server, never through the rendezvous.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "core/result.h"
#include "net/identity.h"
#include "net/quic/connection.h"

namespace net::rendezvous {
class Client;
}

namespace net::quic {

struct EndpointConfig {
  MachineKey key;
  std::vector<std::string> alpns;   // accepted protocols, in order
  std::vector<std::string> relays;  // relay URLs, the home relay first
  bool relay_only = false;          // no direct path to any peer
  // Gather ICE candidates on these addresses alone (tests); all when empty.
  std::vector<std::string> local_addresses;
  // Lines for the node's log ("[net] ..."); none when empty.
  std::function<void(const std::string&)> log;
};

// A dial's failure when the rendezvous does not know the machine.
inline constexpr std::string_view kNotOnline = "the machine is not online";

// At most this many incoming connections are being set up at once.
inline constexpr std::size_t kMaxSettingUp = 64;

// One connection on one ICE path (endpoint.cpp).
struct Tie;

class Endpoint {
 public:
  // Takes its identity from the key and starts registering with the home
  // relay in the background; fails only when the key gives no identity.
  static Result<std::shared_ptr<Endpoint>> bind(EndpointConfig config);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  const std::string& id() const { return id_; }
  const std::vector<std::string>& alpns() const { return config_.alpns; }
  bool relay_only() const { return config_.relay_only; }

  bool online() const;
  // The home relay's URL while registered with it; none otherwise.
  std::optional<std::string> relay_url() const;
  // Waits until online, at most `limit`; whether it is.
  bool wait_online(std::chrono::milliseconds limit) const;
  // Waits until the relay address differs from `seen`, at most `limit`;
  // the address then.
  std::optional<std::string> wait_relay_change(const std::optional<std::string>& seen,
                                               std::chrono::milliseconds limit) const;

  // Stops registering; a waiter wakes.
  void close();
  bool closed() const;
  // Waits until the endpoint is closed.
  void wait_closed() const;

  // Dials `key` over `alpn` through `relay` (a hint), else the home relay,
  // and waits for the handshake: "no relay is configured (VORO_RELAY)"
  // without relays.
  Result<std::shared_ptr<Connection>> connect(std::string_view key, std::string_view alpn,
                                              std::optional<std::string> relay = std::nullopt);
  // The next incoming connection, its handshake under way; none once the
  // endpoint is closed.
  std::shared_ptr<Connection> accept();

  // Closes every connection still open, dialed or accepted, with `code` and
  // `reason`, each on its own strand, and returns once each close is sent
  // (at most `limit` in all): a node that stops tells its peers, whose
  // links then end at once instead of at their idle time-out.
  void close_connections(std::uint64_t code, std::string_view reason, std::chrono::milliseconds limit);

 private:
  Endpoint() = default;
  void keep_registered();
  void answer_offer(std::shared_ptr<rendezvous::Client> client, nlohmann::ordered_json offer);
  void tidy_setups();
  // Ties the connection to its path and keeps both for the close at a stop.
  void track(const std::shared_ptr<Connection>& connection, const std::shared_ptr<Tie>& tie);

  struct Pending {
    std::optional<nlohmann::ordered_json> answer;
  };
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  std::map<std::string, Pending> pending_;  // dials waiting for their answer, by id
  std::deque<std::shared_ptr<Connection>> incoming_;
  struct Live {
    std::weak_ptr<Connection> connection;
    std::shared_ptr<Tie> tie;  // cut before the io_context goes
  };
  std::vector<Live> live_;  // every connection made, for the close at a stop
  std::size_t setting_up_ = 0;
  struct Setup {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Setup> setups_;

  EndpointConfig config_;
  std::string id_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool closing_ = false;
  std::optional<std::string> relay_;
  std::shared_ptr<rendezvous::Client> client_;
  std::thread thread_;
};

}  // namespace net::quic
