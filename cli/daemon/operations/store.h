// cli/daemon/operations/store.h: the operation list and the stop requests,
// shared by the requests and the runner of this folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/daemon/runtime/state.h"

namespace operation {
struct Operation;
}  // namespace operation

namespace operations {

// Applies `change` to the first operation with `id` under the list's lock,
// saves the whole list, and sends the copy to the following clients of kind
// 0 after the lock is released. When the operation is gone nothing changes,
// but the list is still saved and sent. Returns whether `change` ran.
bool update(vorod::DaemonState& state, const std::string& id, const std::function<void(operation::Operation&)>& change);
// Runs `change` on the whole list under its lock, then saves and sends as update() does.
void update_all(vorod::DaemonState& state, const std::function<void(std::vector<operation::Operation>&)>& change);
// Adds the id to the stop requests.
void request_stop(const std::string& id);

// The current time in ms since the epoch.
std::uint64_t now();

}  // namespace operations
