// core/proto/pilot_delivery.h: where the Pilot of the task queue stands with
// one queued task: proving it, ready to deliver it, or holding it (with the
// reason). Carried as the optional `delivery` of a QueuedTask.
#pragma once

#include <string>

#include "core/proto/record.h"

namespace pilot {

struct Delivery {
  VORO_UNIT(Proving);
  VORO_UNIT(Ready);
  struct Held {
    std::string reason;
    VORO_RECORD(Held) { v(reason); }
  };
  VORO_VARIANTS(Delivery, Proving, Ready, Held);
};

}  // namespace pilot

VORO_EXTERN_CODEC(pilot::Delivery);
