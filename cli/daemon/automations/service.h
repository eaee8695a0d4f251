// cli/daemon/automations/service.h: the automation rules in the daemon: the
// history loaded at start-up, the `automations` clock thread, the consumer
// of project events and the save at either stop.
#pragma once

#include <memory>

#include "core/proto/automation.h"

namespace vorod {
struct DaemonState;
using StateHandle = std::shared_ptr<DaemonState>;
}  // namespace vorod

namespace automations {

// Loads automations.json and the rules of its projects, then starts the
// clock thread. Once, before any project event is consumed.
void start(const vorod::StateHandle& daemon);

// The `rules` consumer of project events.
void consume(vorod::DaemonState& daemon, automation::Event&& event);

// Writes what is pending; for both stop paths.
void flush();

}  // namespace automations
