#include "net/node/machines.h"

#include <thread>

#include "net/identity.h"
#include "net/quic/connection.h"

namespace net {

Result<MachineAddr> machine_addr(std::string_view endpoint, const std::optional<std::string>& relay) {
  std::optional<std::string> key = canonical_endpoint(endpoint);
  if (!key) return Error("invalid key: " + std::string(endpoint));
  MachineAddr addr{std::move(*key), std::nullopt};
  if (relay && is_relay_url(*relay)) addr.relay = *relay;
  return addr;
}

std::shared_ptr<ConnectionCache::Slot> ConnectionCache::slot(const std::string& endpoint) {
  std::lock_guard lock(mu_);
  std::shared_ptr<Slot>& s = slots_[endpoint];
  if (!s) s = std::make_shared<Slot>();
  return s;
}

Result<std::shared_ptr<quic::Connection>> ConnectionCache::connect(const std::string& endpoint,
                                                                   const std::optional<std::string>& relay) {
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  std::shared_ptr<Slot> s = slot(endpoint);
  std::unique_lock lock(s->mu);
  if (s->open && !s->open->has_ended()) return s->open;
  Result<MachineAddr> addr = machine_addr(endpoint, relay);
  if (!addr) return std::move(addr).error();
  if (!s->dialing) {
    s->dialing = true;
    ++s->round;
    // The dial blocks for as long as its own steps take; it runs on a
    // thread of its own so that callers can give up at their limit.
    std::thread([s, dial = dial_, where = std::move(*addr)] {
      Result<std::shared_ptr<quic::Connection>> linked = dial(where);
      std::lock_guard done(s->mu);
      s->dialing = false;
      if (linked) {
        s->open = std::move(*linked);
        s->failed.reset();
      } else {
        s->failed = std::move(linked).error();
      }
      s->changed.notify_all();
    }).detach();
  }
  const std::uint64_t round = s->round;
  s->changed.wait_until(lock, deadline, [&] { return !s->dialing || s->round != round; });
  if (s->open && !s->open->has_ended()) return s->open;
  if (s->dialing) return Error("the machine did not answer in time");
  if (s->failed) return *s->failed;
  return Error("the machine did not answer in time");
}

}  // namespace net
