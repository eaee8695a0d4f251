// cli/machine_route.h: `--machine <id or name>`, which sends the whole
// command to another fleet machine's daemon. The machine is looked up in the
// fleet's list (machines.json) before any handler runs, and VORO_SOCKET and
// VORO_MACHINE are set for the rest of the process, so that every connection
// goes to that machine's forwarded socket and none ever starts a daemon.
#pragma once

#include <string_view>
#include <vector>

#include "core/proto/machines.h"
#include "core/result.h"

namespace machine_route {

// The machines of machines.json in stored order; empty when the file is
// missing, unreadable or not a valid list.
std::vector<machines::Machine> load_machines();

// The first machine whose id or name equals `text` byte for byte.
const machines::Machine* find(const std::vector<machines::Machine>& list, std::string_view text);

// Finds the machine and sets VORO_SOCKET to its forwarded socket and
// VORO_MACHINE to its id. Fails with "no machine <text> in the fleet (see
// `voro machines`)". Requires: no other thread runs yet.
Status reroute(std::string_view text);

}  // namespace machine_route
