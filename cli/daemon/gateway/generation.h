// cli/daemon/gateway/generation.h: the tool generation, a file that every
// running agent tool server watches: whenever the tools the daemon offers
// change, its text changes and the servers list their tools again.
#pragma once

#include "core/result.h"

namespace gateway {

// Writes the current time in milliseconds to <home>/mcp/generation (through a
// temporary file and a rename), creating the folder. Callers may ignore a
// failure: the next change writes it again.
Status bump_generation();

}  // namespace gateway
