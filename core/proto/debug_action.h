// core/proto/debug_action.h: what an app asks the daemon to do with an
// agent's debug session (`DebugCall`): take it over from the agent, give it
// back, and, while the user holds it, continue, step or stop the program.
// Binary form only. A plain value declared with core/proto/record.h.
#pragma once

#include "core/proto/record.h"

namespace debug {

VORO_ENUM(DebugStep, Over, Into, Out);

struct DebugAction {
  VORO_UNIT(TakeOver);
  VORO_UNIT(GiveBack);
  VORO_UNIT(Continue);
  struct Step {
    DebugStep step = DebugStep::Over;
    VORO_RECORD(Step) { v(step); }
  };
  VORO_UNIT(Stop);
  VORO_VARIANTS(DebugAction, TakeOver, GiveBack, Continue, Step, Stop);
};

}  // namespace debug

VORO_EXTERN_CODEC(debug::DebugAction);
