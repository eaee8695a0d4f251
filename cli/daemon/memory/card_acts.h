// cli/daemon/memory/card_acts.h: the user's answer to a memory card. Doing a
// Learned card confirms its memory; doing a Contradicts card tells the agent
// that went against a decision to follow it or explain; every answer takes
// the card away.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/proto/conflicts.h"
#include "core/proto/memory.h"

namespace vorod {
struct DaemonState;
}

namespace memory {

// False when `key` is not a memory card's ("memory:..."); true otherwise,
// also for a card that is already gone.
bool act_on_card(vorod::DaemonState& state, std::string_view key, intel::SignalAct act);

// The message a Contradicts card sends its agent: the decision, its reason
// and the part of the card's quote after its last run of four spaces.
std::string contradiction_message(const Memory& decision, const std::optional<std::string>& quote);

}  // namespace memory
