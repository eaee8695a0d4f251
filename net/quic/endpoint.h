// net/quic/endpoint.h: this machine's endpoint in the fleet network,
// known to other machines by its ed25519 key. It keeps a registration with
// its home relay's rendezvous (the first relay of its list): while it has
// one the endpoint is online and that relay is its relay address.
//
// Links (QUIC over ICE) are not carried yet: accept() delivers nothing
// until the endpoint closes, and connect() fails saying so.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "net/identity.h"

namespace net::rendezvous {
class Client;
}

namespace net::quic {

struct EndpointConfig {
  MachineKey key;
  std::vector<std::string> alpns;   // accepted protocols, in order
  std::vector<std::string> relays;  // relay URLs, the home relay first
  bool relay_only = false;          // no direct path to any peer
};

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

  // Dials `key` over `alpn`: "no relay is configured (VORO_RELAY)" without
  // relays; otherwise links are not carried yet.
  Result<void> connect(std::string_view key, std::string_view alpn) const;

 private:
  Endpoint() = default;
  void keep_registered();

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
