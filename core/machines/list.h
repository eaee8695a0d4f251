// core/machines/list.h: the fleet's machines as saved in machines.json, for
// every part of voro that reaches another machine (a command routed there,
// a session moved there).
#pragma once

#include <string_view>
#include <vector>

#include "core/proto/machines.h"
#include "core/result.h"

namespace machines {

// The machines of machines.json in stored order; empty when the file is
// missing, unreadable or not a valid list.
std::vector<Machine> load_machines();

// Replaces machines.json with `list`, pretty-printed ("[]" when empty),
// through machines.json.tmp flushed to disk, mode 0600; creates a missing
// home. A file in its place that does not read as a list is first copied to
// a set-aside name (one log line), so that no save loses a damaged list; when
// the copy fails nothing is replaced. The system's error on failure.
Status save(const std::vector<Machine>& list);

// The first machine whose id or name equals `text` byte for byte.
const Machine* find(const std::vector<Machine>& list, std::string_view text);

}  // namespace machines
