#include "core/proto/pilot.h"

#include "core/i18n.h"
#include "core/proto/codec.h"

namespace pilot {

bool ProjectPilot::record_outcome(bool passed) {
  if (passed) {
    fails = 0;
    return false;
  }
  ++fails;
  // One failure may be bad luck; the earlier reason of a pause stays.
  if (fails <= 1 || paused) return false;
  paused = i18n::translate("%{n} tasks in a row did not pass their proofs", {{"n", fails}});
  return true;
}

}  // namespace pilot

VORO_CODEC(pilot::ProjectPilot);
VORO_CODEC(pilot::Delivery);
VORO_CODEC(proto::PilotState);
