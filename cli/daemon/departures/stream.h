// cli/daemon/departures/stream.h: the departures board streamed to a phone.
// A companion connection whose hello asks for the board is handed here; the
// stream sends the split-flap spec, then follows the daemon over a
// connection of its own (client kind 6, as any restricted client would) and
// sends the phone a board whenever it should change and a ping every 30 s,
// until the phone leaves, a send fails or the daemon ends the connection.
//
// Three threads per stream: the caller's, which alone owns the board's
// inputs and memory; "panel-page", which reads the phone; "panel-daemon",
// which reads the daemon. The readers only put what they read on the
// stream's channel, and end when the stream shuts their sockets down.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/channel.h"
#include "core/client.h"
#include "core/proto/messages_fwd.h"
#include "core/result.h"
#include "core/unique_fd.h"

namespace companion {
class SharedWriter;
}  // namespace companion

namespace departures {

// One daemon message on the stream's channel; none is the end marker (a
// reader's socket ended).
struct StreamItem {
  std::shared_ptr<const proto::ServerMsg> message;
};
using StreamChannel = Channel<StreamItem>;

// The stream's sense of time: the wall clock and the wait for the next
// item. Tests drive a board with a clock of their own.
class StreamClock {
 public:
  virtual ~StreamClock() = default;
  // Milliseconds since the Unix epoch.
  virtual std::uint64_t now() = 0;
  // The next item within `ms` milliseconds; none when the time passed first.
  virtual std::optional<StreamItem> recv_for(StreamChannel& channel, std::uint64_t ms) = 0;
};

// The wall clock, waiting for real.
StreamClock& system_clock();

struct StreamOptions {
  // Opens the stream's own daemon connection (kind 6).
  std::function<Result<client::Connection>()> connect;
  StreamClock* clock = nullptr;
};

// Serves a board-mode companion connection `phone_fd` (written through
// `phone`) to its end. Fails only when it could not start: the daemon
// connection's error, a socket that could not be copied, a ListSessions that
// could not be sent. The phone's connection is shut down on every way out.
Status stream(UniqueFd phone_fd, std::shared_ptr<companion::SharedWriter> phone, const StreamOptions& options);

// The companion's hand-over: `stream` on the current daemon's socket and the
// wall clock. The hello's "agora" text is not used by the board.
Status departures_command(UniqueFd phone_fd, std::shared_ptr<companion::SharedWriter> phone,
                          const std::optional<std::string>& agora);

}  // namespace departures
