// cli/daemon/browser/input.h: what the user does in an agent's browser
// through its live view: going to an address, back, forward, reloading, and
// opening a tab.
#pragma once

#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"
#include "core/proto/live_input.h"
#include "core/result.h"

namespace browser {

// Whether page_command carries `input` out (the others are not taken yet).
bool takes_input(const proto::LiveInput& input);

// Carries out one input of the user for the agent `id`, waiting for the
// browser where the input needs an answer; an input of another kind does
// nothing.
Status page_command(vorod::DaemonState& state, const proto::SessionId& id, const proto::LiveInput& input);

}  // namespace browser
