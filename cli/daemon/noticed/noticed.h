// cli/daemon/noticed/noticed.h: the noticed feed, the cards of what the
// daemon noticed about the user's projects, as the main desktop app shows
// them. Each watcher keeps its own cards; the feed gathers them and sends the
// list to the app whenever it differs from the one sent last.
#pragma once

#include <vector>

#include "core/proto/conflicts.h"

namespace vorod {
struct DaemonState;
}

namespace vorod::noticed {

// The cards as clients see them: the duplicate-work notices, in order.
std::vector<intel::Suggestion> build_list();

// Rebuilds the list under the feed's lock and, when it changed, sends
// ServerMsg::Suggestions to the following clients of kind 0.
void broadcast(DaemonState& state);

}  // namespace vorod::noticed
