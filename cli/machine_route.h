// cli/machine_route.h: `--machine <id or name>`, which sends the whole
// command to another fleet machine's daemon. The machine is looked up in the
// fleet's list (core/machines/list.h) before any handler runs, and VORO_SOCKET and
// VORO_MACHINE are set for the rest of the process, so that every connection
// goes to that machine's forwarded socket and none ever starts a daemon.
#pragma once

#include <string_view>

#include "core/result.h"

namespace machine_route {

// Finds the machine and sets VORO_SOCKET to its forwarded socket and
// VORO_MACHINE to its id. Fails with "no machine <text> in the fleet (see
// `voro machines`)". Requires: no other thread runs yet.
Status reroute(std::string_view text);

}  // namespace machine_route
