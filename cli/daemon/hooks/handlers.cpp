#include "cli/daemon/hooks/events.h"

namespace vorod::hooks {

// Each feature that follows hook events adds one call here, in the order
// they must see an event.
void handle(const Event&) {}

}  // namespace vorod::hooks
