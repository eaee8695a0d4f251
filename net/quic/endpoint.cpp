#include "net/quic/endpoint.h"

#include <openssl/rand.h>

#include <algorithm>
#include <ctime>
#include <future>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "net/quic/ice.h"
#include "net/records.h"
#include "net/rendezvous/address.h"
#include "net/rendezvous/client.h"

namespace net::quic {
namespace {

using namespace std::chrono_literals;

// Idle connections to the rendezvous are dropped after 90 s of silence.
constexpr std::chrono::milliseconds kPingEvery = 30s;
constexpr auto kRegisterLimit = 10s;
constexpr auto kLongestPause = 30s;
constexpr auto kGatherLimit = 10s;
constexpr auto kAnswerLimit = 15s;
constexpr auto kPathLimit = 20s;
// Past ngtcp2's own handshake limit, which always ends it first.
constexpr auto kHandshakeLimit = 30s;

using json = nlohmann::ordered_json;


// "ip:port" or "[ipv6]:port" as ICE wants it; none for anything else.
std::optional<IceServer> ice_server(const std::string& text) {
  if (!rendezvous::parse_address(text)) return std::nullopt;
  const std::size_t colon = text.rfind(':');
  IceServer server;
  server.address = text.substr(0, colon);
  if (server.address.size() > 2 && server.address.front() == '[') {
    server.address = server.address.substr(1, server.address.size() - 2);
  }
  server.port = static_cast<std::uint16_t>(std::stoul(text.substr(colon + 1)));
  return server;
}

IceConfig ice_config(const rendezvous::Registration& registration, const EndpointConfig& endpoint, bool controlling) {
  IceConfig config;
  config.controlling = controlling;
  config.relay_only = endpoint.relay_only;
  config.local_addresses = endpoint.local_addresses;
  // A TURN allocation's answer already tells the mapped address, so a STUN
  // server at the same address and port adds nothing; worse, libnice hands
  // the binding answers arriving from the TURN server's address to its TURN
  // socket, which refuses them ("Incorrectly multiplexed STUN message"),
  // and the gathering then waits for the binding request to time out, two
  // seconds on each side of every link.
  for (const std::string& stun : registration.stun) {
    if (config.stun) break;
    if (std::find(registration.turn.begin(), registration.turn.end(), stun) != registration.turn.end()) continue;
    config.stun = ice_server(stun);
  }
  // TURN over UDP, and over TCP for networks that block UDP.
  for (const std::string& turn : registration.turn) {
    if (std::optional<IceServer> server = ice_server(turn)) {
      config.turn.push_back(*server);
      server->tcp = true;
      config.turn.push_back(*server);
    }
  }
  config.turn_username = registration.username;
  config.turn_password = registration.password;
  return config;
}

std::string random_id() {
  std::uint8_t bytes[12];
  RAND_bytes(bytes, sizeof bytes);
  std::string id;
  append_hex(bytes, id);
  return id;
}

}  // namespace

// One connection on one ICE path, tied loosely both ways: the path hands
// datagrams to the connection while it lives, and ends it when it fails.
// The connection is used under the tie's lock on the "nice" thread, so that
// the endpoint, cutting its ties before its io_context goes, knows that no
// connection is held there any longer (one let go there last would be
// destroyed after the io_context its strand belongs to).
struct Tie {
  std::mutex mutex;
  std::condition_variable changed;
  std::weak_ptr<Connection> connection;
  IcePath* path = nullptr;
  std::optional<IcePath::State> state;

  void datagrams(DatagramList& datagrams) {
    std::lock_guard lock(mutex);
    if (std::shared_ptr<Connection> c = connection.lock()) c->receive_batch(datagrams);
  }
  void state_changed(IcePath::State now) {
    {
      std::lock_guard lock(mutex);
      state = now;
      std::shared_ptr<Connection> c = connection.lock();
      if (c && now == IcePath::State::kReady) c->set_direct(path->direct());
      if (c && now == IcePath::State::kFailed) c->lose_path("the path to the machine failed");
    }
    changed.notify_all();
  }
  void attach(const std::shared_ptr<Connection>& c) {
    std::lock_guard lock(mutex);
    connection = c;
    if (state == IcePath::State::kReady) c->set_direct(path->direct());
  }
  void cut() {
    std::lock_guard lock(mutex);
    connection.reset();
  }
};

namespace {

Result<std::shared_ptr<IcePath>> make_path(const IceConfig& config, const std::shared_ptr<Tie>& tie) {
  Result<std::shared_ptr<IcePath>> path = IcePath::create(
      config, [tie](DatagramList& d) { tie->datagrams(d); },
      [tie](IcePath::State state) { tie->state_changed(state); });
  if (!path) return path;
  std::lock_guard lock(tie->mutex);
  tie->path = path->get();
  return path;
}

// A path and this side's description of it. A description without a
// relayed candidate while relays were given means the TURN allocations
// failed or timed out (a loaded relay answers late): a peer behind a NAT
// that maps each destination anew could then never reach this side, and
// the link would end "no path to the machine" on both. Gathering again
// costs a few milliseconds; the last try is taken as it is.
struct Gathered {
  std::shared_ptr<IcePath> path;
  std::string sdp;
};

constexpr int kGatherTries = 3;

Result<Gathered> gather(const IceConfig& config, const std::shared_ptr<Tie>& tie, const std::string& where) {
  for (int attempt = 1;; ++attempt) {
    Result<std::shared_ptr<IcePath>> path = make_path(config, tie);
    if (!path) return std::move(path).error();
    Result<std::string> sdp = (*path)->local_sdp(kGatherLimit);
    if (!sdp) return std::move(sdp).error();
    const bool relayed = config.turn.empty() || sdp->find(" typ relay") != std::string::npos;
    if (relayed || attempt == kGatherTries) return Gathered{std::move(*path), std::move(*sdp)};
    ice_step(where + "no relayed candidate; gathering again");
  }
}

// Waits for the handshake from a thread that is not the connection's.
Result<void> wait_established(const std::shared_ptr<Connection>& connection) {
  std::future<std::string> done = asio::co_spawn(
      connection->executor(),
      [connection]() -> asio::awaitable<std::string> {
        Result<void> up = co_await connection->established();
        co_return up ? std::string() : up.error().text();
      },
      asio::use_future);
  if (done.wait_for(kHandshakeLimit) != std::future_status::ready) return Error("the handshake did not end in time");
  std::string failure = done.get();
  if (!failure.empty()) return Error(std::move(failure));
  return {};
}

}  // namespace

Result<std::shared_ptr<Endpoint>> Endpoint::bind(EndpointConfig config) {
  Result<std::string> id = public_id(config.key);
  if (!id) return std::move(id).error();
  std::shared_ptr<Endpoint> endpoint(new Endpoint());
  endpoint->config_ = std::move(config);
  endpoint->id_ = std::move(*id);
  endpoint->work_.emplace(asio::make_work_guard(endpoint->io_));
  for (int i = 0; i < 2; ++i) endpoint->workers_.emplace_back([e = endpoint.get()] { e->io_.run(); });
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
  for (Setup& setup : setups_) setup.thread.join();
  // No path hands a connection datagrams once the io_context is gone.
  {
    std::lock_guard lock(mutex_);
    for (const Live& live : live_) live.tie->cut();
  }
  work_.reset();
  io_.stop();
  for (std::thread& worker : workers_) worker.join();
}

namespace {

// When to register again: the TURN credentials a registration hands out
// carry their expiry ("<unix time>:<key>", coturn's use-auth-secret), and
// past it coturn refuses every allocation, so each description would hold
// host candidates alone. Halfway to the expiry, at least a minute ahead;
// never for credentials of another form.
std::chrono::steady_clock::time_point renewal_time(const rendezvous::Registration& registration) {
  const std::string& name = registration.username;
  const std::size_t colon = name.find(':');
  std::uint64_t expiry = 0;
  if (colon == 0 || colon == std::string::npos || colon > 19) return std::chrono::steady_clock::time_point::max();
  for (std::size_t i = 0; i < colon; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::chrono::steady_clock::time_point::max();
    expiry = expiry * 10 + static_cast<std::uint64_t>(name[i] - '0');
  }
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  const std::uint64_t left = expiry > now ? expiry - now : 0;
  return std::chrono::steady_clock::now() + std::max<std::chrono::seconds>(60s, std::chrono::seconds(left / 2));
}

}  // namespace

void Endpoint::keep_registered() {
  const std::string& home = config_.relays.front();
  std::chrono::seconds pause = 1s;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (closing_) return;
    }
    Result<std::unique_ptr<rendezvous::Client>> client = rendezvous::Client::connect(home, config_.key, kRegisterLimit);
    bool renewing = false;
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
      const auto renew_at = renewal_time(shared->registration());
      for (;;) {
        const auto until_renewal = renew_at - std::chrono::steady_clock::now();
        const auto wait = until_renewal < kPingEvery
                              ? std::max(1ms, std::chrono::ceil<std::chrono::milliseconds>(until_renewal))
                              : kPingEvery;
        Result<nlohmann::ordered_json> frame = shared->receive(wait);
        if (frame) {
          const std::string type = frame->value("type", "");
          std::lock_guard lock(mutex_);
          if (type == "offer") {
            tidy_setups();
            if (setting_up_ >= kMaxSettingUp) {
              if (config_.log) config_.log("[net] connection refused: too many connections being set up\n");
              continue;
            }
            ++setting_up_;
            auto done = std::make_shared<std::atomic<bool>>(false);
            setups_.push_back({std::thread([this, shared, offer = std::move(*frame), done]() mutable {
                                 answer_offer(shared, std::move(offer));
                                 {
                                   std::lock_guard l(mutex_);
                                   --setting_up_;
                                 }
                                 *done = true;
                               }),
                               done});
          } else if ((type == "answer" || type == "unknown") && frame->contains("id") && (*frame)["id"].is_string()) {
            auto it = pending_.find((*frame)["id"].get<std::string>());
            if (it != pending_.end()) {
              it->second.answer = std::move(*frame);
              changed_.notify_all();
            }
          }
          continue;
        }
        if (frame.error().root_cause() != "timed out") break;
        if (std::chrono::steady_clock::now() >= renew_at) {
          // Not while a dial waits for its answer on this registration:
          // it would be lost with it. A minute later then.
          std::lock_guard lock(mutex_);
          if (pending_.empty()) {
            renewing = true;
            break;
          }
        }
        if (!shared->send(nlohmann::ordered_json{{"type", "ping"}})) break;
      }
      {
        std::lock_guard lock(mutex_);
        client_.reset();
        // Renewing, the endpoint stays online: the new registration follows
        // at once, and the relay seen does not change.
        if (!renewing) relay_.reset();
      }
      // Renewing, answers still being set up send on the old registration,
      // which ends with the last of them.
      if (!renewing) {
        shared->close();
        changed_.notify_all();
      }
    } else {
      std::lock_guard lock(mutex_);
      if (relay_) {
        relay_.reset();
        changed_.notify_all();
      }
    }
    if (renewing) continue;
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

void Endpoint::tidy_setups() {
  for (auto it = setups_.begin(); it != setups_.end();) {
    if (*it->done) {
      it->thread.join();
      it = setups_.erase(it);
    } else {
      ++it;
    }
  }
}

void Endpoint::answer_offer(std::shared_ptr<rendezvous::Client> client, json offer) {
  auto text = [&](const char* name) { return offer.contains(name) && offer[name].is_string(); };
  if (!text("from") || !text("id") || !text("sdp")) return;
  // Each step in the ICE log, when there is one, beside the dialer's.
  const std::string where = "offer " + offer["id"].get<std::string>() + ": ";
  ice_step(where + "received");
  auto tie = std::make_shared<Tie>();
  // Checks start once both sides' candidates are all known.
  Result<Gathered> gathered = gather(ice_config(client->registration(), config_, false), tie, where);
  if (!gathered) return ice_step(where + gathered.error().text());
  const std::shared_ptr<IcePath> path = gathered->path;
  const std::string sdp = std::move(gathered->sdp);
  ice_step(where + "candidates gathered");
  Result<std::shared_ptr<Connection>> connection = Connection::accept(io_, config_.key, config_.alpns, path);
  if (!connection) return;
  track(*connection, tie);
  if (Result<void> set = path->set_remote_sdp(offer["sdp"].get<std::string>()); !set) {
    return ice_step(where + set.error().text());
  }
  const json answer{{"type", "answer"}, {"to", offer["from"]}, {"id", offer["id"]}, {"sdp", sdp}};
  if (!client->send(answer)) return;
  ice_step(where + "answered");
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    incoming_.push_back(*connection);
  }
  changed_.notify_all();
  // Still being set up until its handshake ends, one way or the other.
  const Result<void> up = wait_established(*connection);
  ice_step(where + (up ? std::string("handshake done") : up.error().text()));
  // A dialer that links the path and never starts the handshake sends no
  // datagram, so no handshake timer of ours ever runs: the connection ends
  // here rather than waiting for ever, its path and set-up slot with it.
  if (!up) (*connection)->lose_path(up.error().text());
}

void Endpoint::track(const std::shared_ptr<Connection>& connection, const std::shared_ptr<Tie>& tie) {
  tie->attach(connection);
  std::lock_guard lock(mutex_);
  std::erase_if(live_, [](const Live& live) { return live.connection.expired(); });
  live_.push_back({connection, tie});
}

void Endpoint::close_connections(std::uint64_t code, std::string_view reason, std::chrono::milliseconds limit) {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    for (const Live& live : live_) {
      if (std::shared_ptr<Connection> c = live.connection.lock(); c && !c->has_ended()) open.push_back(std::move(c));
    }
  }
  std::vector<std::future<void>> sent;
  for (const std::shared_ptr<Connection>& connection : open) {
    auto done = std::make_shared<std::promise<void>>();
    sent.push_back(done->get_future());
    asio::post(connection->executor(), [connection, code, reason = std::string(reason), done] {
      connection->close(code, reason);
      done->set_value();
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (std::future<void>& f : sent) f.wait_until(deadline);
}

std::shared_ptr<Connection> Endpoint::accept() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return closing_ || !incoming_.empty(); });
  if (incoming_.empty()) return nullptr;
  std::shared_ptr<Connection> next = std::move(incoming_.front());
  incoming_.pop_front();
  return next;
}

Result<std::shared_ptr<Connection>> Endpoint::connect(std::string_view key, std::string_view alpn,
                                                      std::optional<std::string> relay) {
  if (config_.relays.empty()) return Error("no relay is configured (VORO_RELAY)");
  std::optional<std::string> canonical = canonical_endpoint(key);
  if (!canonical) return Error("invalid key: " + std::string(key));
  const std::string url = relay ? *relay : config_.relays.front();
  // Answers come back on the registration the offer went out on: the home
  // one when it is ours, else one made for this dial alone.
  std::shared_ptr<rendezvous::Client> client;
  {
    std::lock_guard lock(mutex_);
    if (client_ && client_->url() == url) client = client_;
  }
  const bool own = client == nullptr;
  if (own) {
    Result<std::unique_ptr<rendezvous::Client>> fresh = rendezvous::Client::connect(url, config_.key, kRegisterLimit);
    if (!fresh) return std::move(fresh).error();
    client = std::move(*fresh);
  }
  struct Closer {
    std::shared_ptr<rendezvous::Client> client;
    bool own;
    ~Closer() {
      if (own) client->close();
    }
  } closer{client, own};
  // Each step in the ICE log, when there is one, beside the acceptor's.
  const std::string id = random_id();
  const std::string where = "dial " + id + ": ";
  ice_step(where + "registered");

  auto tie = std::make_shared<Tie>();
  Result<Gathered> gathered = gather(ice_config(client->registration(), config_, true), tie, where);
  if (!gathered) return std::move(gathered).error();
  const std::shared_ptr<IcePath> path = gathered->path;
  const std::string sdp = std::move(gathered->sdp);
  ice_step(where + "candidates gathered");
  if (!own) {
    std::lock_guard lock(mutex_);
    pending_[id];
  }
  if (Result<void> sent = client->send(json{{"type", "offer"}, {"to", *canonical}, {"id", id}, {"sdp", sdp}}); !sent) {
    std::lock_guard lock(mutex_);
    pending_.erase(id);
    return std::move(sent).error();
  }
  std::optional<json> answer;
  if (own) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    while (!answer) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      Result<json> frame = client->receive(left);
      if (!frame) break;
      if (frame->value("id", "") == id && (frame->value("type", "") == "answer" || frame->value("type", "") == "unknown")) {
        answer = std::move(*frame);
      }
    }
  } else {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kAnswerLimit, [&] { return closing_ || pending_[id].answer.has_value(); });
    answer = std::move(pending_[id].answer);
    pending_.erase(id);
  }
  if (!answer) return Error("the machine did not answer in time");
  ice_step(where + "answered");
  if (answer->value("type", "") == "unknown") return Error(std::string(kNotOnline));
  if (!answer->contains("sdp") || !(*answer)["sdp"].is_string()) return Error("the machine's answer is unreadable");
  if (Result<void> set = path->set_remote_sdp((*answer)["sdp"].get<std::string>()); !set) return set.error();
  {
    std::unique_lock lock(tie->mutex);
    tie->changed.wait_for(lock, kPathLimit, [&] { return tie->state.has_value(); });
    if (tie->state != IcePath::State::kReady) {
      ice_step(where + "no path");
      return Error("no path to the machine");
    }
  }
  ice_step(where + "path found");
  Result<std::shared_ptr<Connection>> connection = Connection::dial(io_, config_.key, *canonical, alpn, path);
  if (!connection) return std::move(connection).error();
  track(*connection, tie);
  if (Result<void> up = wait_established(*connection); !up) {
    ice_step(where + up.error().text());
    return std::move(up).error();
  }
  ice_step(where + "handshake done");
  return *connection;
}

}  // namespace net::quic
