// menubar/app/shared.h: the app's live copy of what the daemon publishes,
// shared between the event thread (the only writer of the lists) and the
// main loop (which copies out under the lock and works on the copy).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "core/proto/awake.h"
#include "core/proto/limits.h"
#include "core/proto/messages_fwd.h"
#include "core/proto/queue.h"
#include "core/proto/questions.h"
#include "core/proto/session.h"
#include "core/unique_fd.h"
#include "menubar/app/cmd.h"
#include "menubar/platform/platform.h"

namespace mac {

struct Shared {
  std::mutex mu;
  // Everything below is guarded by `mu`.
  std::optional<awake::AwakeState> awake;
  std::vector<proto::SessionInfo> sessions;  // the daemon's order, one per id
  std::vector<proto::Schedule> schedules;
  std::vector<proto::ProviderLimits> limits;
  std::vector<ask::Question> questions;
  std::optional<platform::Time> changed_at;  // last change, connect or disconnect
  std::uint64_t limits_version = 0;
  std::uint64_t changes = 0;
  UniqueFd request_fd;  // a duplicate of the event connection, for requests
  bool connected = false;
};

// Applies one daemon event to the state (the caller holds `mu`) and queues
// the commands it sends while locked. True when `changes` went up.
bool apply(Shared& shared, const proto::ServerMsg& msg, platform::Time now, CmdChannel& commands);
// Whether the event goes to the voice presence as a whole (Cmd::Event).
bool for_presence(const proto::ServerMsg& msg);
// The connection ended (the caller holds `mu`): the lists that only the
// daemon can vouch for are emptied, the request descriptor closed.
void disconnected(Shared& shared, platform::Time now);

// One frame on the request descriptor under the lock; dropped without one
// or when the write fails or times out.
void send_request(Shared& shared, const proto::ClientMsg& msg);

}  // namespace mac
