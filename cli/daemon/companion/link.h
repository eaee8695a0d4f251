// cli/daemon/companion/link.h: the daemon's side of net/companion.sock. The
// network node opens one connection per phone (or board panel) that reaches
// this machine, tells who the peer is, then relays frames both ways. Only
// the running node may connect; only a paired peer with full use is served.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"
#include "core/unique_fd.h"

namespace vorod {
struct DaemonState;
}

namespace companion {

// The identification the node sends first: who the peer is as the network
// records it.
struct CompanionPeer {
  std::string endpoint;
  std::string name;
  std::string kind;  // "device", "machine" or "phone"
  bool full = false;
};

// An object with exactly these four keys among others, or an array of the
// four values in order; "the identification is not a CompanionPeer: …"
// otherwise.
Result<CompanionPeer> read_peer(const nlohmann::ordered_json& value);

// The next JSON message of `fd`, skipping binary frames; none when the
// stream ended between frames. Frame and JSON errors as they are.
Result<std::optional<nlohmann::ordered_json>> read_message(int fd);

// Makes the socket and starts the "companion" thread; a failure is logged
// and the daemon goes on without phones.
void start(const std::shared_ptr<vorod::DaemonState>& state);

// The listener's loop; never returns.
void accept_loop(int listener);

// Serves one accepted connection to its end, checking the peer process
// against `node_pid` (0: no node runs, nobody is let in).
Status handle_connection(UniqueFd fd, std::int32_t node_pid);

// The daemon state the companion serves, while it lives (tests hosting the
// daemon in their own process publish a node pid through it).
std::shared_ptr<vorod::DaemonState> served_state();

}  // namespace companion
