#include "cli/daemon/window/live.h"

#include <vector>

#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/window/table.h"
#include "core/proto/server_msg.h"

namespace windows {

void tick(vorod::DaemonState& state) {
  std::vector<proto::ServerMsg> events;
  {
    Locked t = table();
    for (auto& [agent, s] : t->slots) {
      if (!s.dirty) continue;
      s.dirty = false;
      window::WindowState now = state_of(s, t->access);
      if (s.last_state && *s.last_state == now) continue;
      const bool worth = s.window || s.asked || s.visible || s.phase != proto::LivePhase::Empty || s.last_state;
      if (!worth) continue;
      s.last_state = now;
      events.push_back(proto::ServerMsg::WindowState{agent, std::move(now)});
    }
  }
  for (const proto::ServerMsg& e : events) vorod::broadcast_to_kind0(state, e);
}

}  // namespace windows

namespace windows {

void restream(Slot& slot, const proto::SessionId&) {
  // Frames are followed by nobody yet: a stream left over from an earlier
  // grant has nothing to feed.
  stop_stream(slot);
}

}  // namespace windows
