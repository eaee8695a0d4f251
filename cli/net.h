// cli/net.h: `voro net`: this machine's key on the fleet network and the
// peers that may reach it, edited in the network's own files without the
// daemon (so it answers the same with or without -m).
#pragma once

#include "core/result.h"

namespace cli {
struct Context;
}
namespace cmd {
struct Net;
}

namespace cli {

// `id` (also with no action), `peers`, `allow <key> [--name N] [--limited]`,
// `rm`/`remove <key|name>`.
Status net(const Context& context, const cmd::Net& command);

}  // namespace cli
