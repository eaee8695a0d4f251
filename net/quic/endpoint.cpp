#include "net/quic/endpoint.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "net/rendezvous/client.h"

namespace net::quic {
namespace {

using namespace std::chrono_literals;

// Idle connections to the rendezvous are dropped after 90 s of silence.
constexpr std::chrono::milliseconds kPingEvery = 30s;
constexpr auto kRegisterLimit = 10s;
constexpr auto kLongestPause = 30s;

}  // namespace

Result<std::shared_ptr<Endpoint>> Endpoint::bind(EndpointConfig config) {
  Result<std::string> id = public_id(config.key);
  if (!id) return std::move(id).error();
  std::shared_ptr<Endpoint> endpoint(new Endpoint());
  endpoint->config_ = std::move(config);
  endpoint->id_ = std::move(*id);
  // Only an endpoint that takes connections needs to be found; a dialing
  // one (pairing's) registers nothing.
  if (!endpoint->config_.relays.empty() && !endpoint->config_.alpns.empty()) {
    endpoint->thread_ = std::thread([e = endpoint.get()] { e->keep_registered(); });
  }
  return endpoint;
}

Endpoint::~Endpoint() {
  close();
  if (thread_.joinable()) thread_.join();
}

void Endpoint::keep_registered() {
  const std::string& home = config_.relays.front();
  std::chrono::seconds pause = 1s;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (closing_) return;
    }
    Result<std::unique_ptr<rendezvous::Client>> client = rendezvous::Client::connect(home, config_.key, kRegisterLimit);
    if (client) {
      std::shared_ptr<rendezvous::Client> shared = std::move(*client);
      {
        std::lock_guard lock(mutex_);
        if (closing_) return;
        client_ = shared;
        relay_ = home;
      }
      changed_.notify_all();
      pause = 1s;
      for (;;) {
        Result<nlohmann::ordered_json> frame = shared->receive(kPingEvery);
        if (frame) continue;  // offers wait for the links that answer them
        if (frame.error().root_cause() != "timed out") break;
        if (!shared->send(nlohmann::ordered_json{{"type", "ping"}})) break;
      }
      {
        std::lock_guard lock(mutex_);
        client_.reset();
        relay_.reset();
      }
      changed_.notify_all();
    }
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, pause, [&] { return closing_; });
    pause = std::min(pause * 2, std::chrono::seconds(kLongestPause));
  }
}

bool Endpoint::online() const {
  std::lock_guard lock(mutex_);
  return relay_.has_value();
}

std::optional<std::string> Endpoint::relay_url() const {
  std::lock_guard lock(mutex_);
  return relay_;
}

bool Endpoint::wait_online(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return relay_.has_value() || closing_; }) && relay_.has_value();
}

std::optional<std::string> Endpoint::wait_relay_change(const std::optional<std::string>& seen,
                                                       std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return relay_ != seen || closing_; });
  return relay_;
}

void Endpoint::close() {
  std::shared_ptr<rendezvous::Client> client;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    client = client_;
  }
  if (client) client->close();
  changed_.notify_all();
}

bool Endpoint::closed() const {
  std::lock_guard lock(mutex_);
  return closing_;
}

void Endpoint::wait_closed() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return closing_; });
}

Result<void> Endpoint::connect(std::string_view key, std::string_view) const {
  if (config_.relays.empty()) return Error("no relay is configured (VORO_RELAY)");
  if (!canonical_endpoint(key)) return Error("invalid key: " + std::string(key));
  return Error("the Voro network cannot carry links yet");
}

}  // namespace net::quic
