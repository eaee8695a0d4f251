// core/proto/awake_change.h: one change to the keep-awake settings, the
// payload of the SetAwake request; the keep-awake feature applies it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/record.h"

namespace proto {

// When the computer stays awake: while agents work, always, or never.
VORO_ENUM(AwakeMode, Agents, Always, Never);
// On battery: keep awake down to 20 % or 10 % charge, or only on mains power.
VORO_ENUM(BatteryRule, Down20, Down10, AcOnly);

// When a temporary keep-awake setting ends.
struct AwakeEnd {
  struct At {
    std::uint64_t ms = 0;  // a point in time, ms since the Unix epoch
    VORO_RECORD(At) { v(ms); }
  };
  VORO_UNIT(QueueEmpty);
  struct SessionsIdle {
    std::vector<SessionId> sessions;
    VORO_RECORD(SessionsIdle) { v(sessions); }
  };
  VORO_UNIT(OrchestratorIdle);
  VORO_VARIANTS(AwakeEnd, At, QueueEmpty, SessionsIdle, OrchestratorIdle);
};

struct AwakeChange {
  struct Mode {
    AwakeMode mode = AwakeMode::Agents;
    VORO_RECORD(Mode) { v(mode); }
  };
  // A temporary keep-awake until `end`; none ends the temporary setting.
  struct Temp {
    std::optional<AwakeEnd> end;
    VORO_RECORD(Temp) { v(end); }
  };
  struct Battery {
    BatteryRule rule = BatteryRule::Down20;
    VORO_RECORD(Battery) { v(rule); }
  };
  struct KeepScreen {
    bool on = false;
    VORO_RECORD(KeepScreen) { v(on); }
  };
  struct ForRoutines {
    bool on = false;
    VORO_RECORD(ForRoutines) { v(on); }
  };
  // Asks for the state without changing anything (anyone may send it).
  VORO_UNIT(Recheck);
  VORO_VARIANTS(AwakeChange, Mode, Temp, Battery, KeepScreen, ForRoutines, Recheck);
};

}  // namespace proto

VORO_EXTERN_CODEC(proto::AwakeEnd);
VORO_EXTERN_CODEC(proto::AwakeChange);
