// cli/daemon/features.h: the features' parts in the daemon's core. The core
// (sessions, events) calls a feature at a few points of its work, such as a
// session's start or an agent's event; it knows those points only as
// functions that wire_features() sets once, so no core file includes a
// feature's. A feature that must call one above it does the same, through
// points declared in its own header, so no file includes one of a folder
// above its own. The daemon calls it first thing at start-up, and the
// in-process tests before their first case.
#pragma once

namespace vorod {

void wire_features();

}  // namespace vorod
