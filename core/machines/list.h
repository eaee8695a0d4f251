// core/machines/list.h: the fleet's machines as saved in machines.json, for
// every part of voro that reaches another machine (a command routed there,
// a session moved there).
#pragma once

#include <string_view>
#include <vector>

#include "core/proto/machines.h"

namespace machines {

// The machines of machines.json in stored order; empty when the file is
// missing, unreadable or not a valid list.
std::vector<Machine> load_machines();

// The first machine whose id or name equals `text` byte for byte.
const Machine* find(const std::vector<Machine>& list, std::string_view text);

}  // namespace machines
