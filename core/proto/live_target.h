// core/proto/live_target.h: which live view a request or event is about: the
// agent browser, device screen, app window or duel of one session. Carried by
// the requests LiveOpen, LiveAck and LiveInput and by the live-view events.
#pragma once

#include "core/proto/ids.h"
#include "core/proto/record.h"

namespace proto {

struct LiveTarget {
  struct Browser {
    SessionId id;
    VORO_RECORD(Browser) { v(id); }
  };
  struct Device {
    SessionId id;
    VORO_RECORD(Device) { v(id); }
  };
  struct Window {
    SessionId id;
    VORO_RECORD(Window) { v(id); }
  };
  struct Duel {
    SessionId id;
    VORO_RECORD(Duel) { v(id); }
  };
  VORO_VARIANTS(LiveTarget, Browser, Device, Window, Duel);

  // The session whose view this is, whatever the kind of view.
  const SessionId& session() const {
    return visit([](const auto& target) -> const SessionId& { return target.id; });
  }
};

}  // namespace proto

VORO_EXTERN_CODEC(proto::LiveTarget);
