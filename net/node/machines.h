// net/node/machines.h: the node's connections to other machines. Every
// user of a machine (its forwarded socket and ports, control requests, the
// dials loop) shares one open connection to it. Each machine has a lock of
// its own: a dial to a machine that is off holds up only the callers that
// want that machine, never the streams and requests of the others.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace net::quic {
class Connection;
}

namespace net {

// Where to dial a machine: its key in canonical form and, when the hint
// reads as a relay URL, that relay.
struct MachineAddr {
  std::string key;
  std::optional<std::string> relay;
  bool operator==(const MachineAddr&) const = default;
};
// "invalid key: <text>" when `endpoint` is not a key; a relay hint that is
// not a relay URL is left out.
Result<MachineAddr> machine_addr(std::string_view endpoint, const std::optional<std::string>& relay);

inline constexpr std::chrono::seconds kDialLimit{15};

class ConnectionCache {
 public:
  using Dial = std::function<Result<std::shared_ptr<quic::Connection>>(const MachineAddr&)>;
  explicit ConnectionCache(Dial dial, std::chrono::milliseconds limit = kDialLimit)
      : dial_(std::move(dial)), limit_(limit) {}

  // The open connection to `endpoint` (keyed by the text as given), or a
  // new dial's. One dial per machine at a time: a caller that finds one
  // under way waits for it. After `limit` a caller gives up with "the
  // machine did not answer in time"; the dial goes on and, when it links,
  // its connection serves the next caller.
  Result<std::shared_ptr<quic::Connection>> connect(const std::string& endpoint,
                                                    const std::optional<std::string>& relay);

 private:
  struct Slot {
    std::mutex mu;
    std::condition_variable changed;
    std::shared_ptr<quic::Connection> open;  // guarded by mu
    bool dialing = false;                    // guarded by mu
    std::uint64_t round = 0;                 // dials started; guarded by mu
    std::optional<Error> failed;             // the last dial's failure; guarded by mu
  };
  std::shared_ptr<Slot> slot(const std::string& endpoint);

  Dial dial_;
  std::chrono::milliseconds limit_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Slot>> slots_;  // guarded by mu_
};

}  // namespace net
