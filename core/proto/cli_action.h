// core/proto/cli_action.h: what a client asks the agent CLI installer to do
// with one agent CLI (the CliAction request): install it, update it, pin it
// to a version, or unpin it.
#pragma once

#include <string>

#include "core/proto/record.h"

namespace shipyard {

struct Action {
  VORO_UNIT(Install);
  VORO_UNIT(Update);
  struct Pin {
    std::string version;
    VORO_RECORD(Pin) { v(version); }
  };
  VORO_UNIT(Unpin);
  VORO_VARIANTS(Action, Install, Update, Pin, Unpin);
};

}  // namespace shipyard

VORO_EXTERN_CODEC(shipyard::Action);
