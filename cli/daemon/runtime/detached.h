// cli/daemon/runtime/detached.h: how the daemon starts its threads. Every daemon
// thread is named (crash reports and ps show the name), detached, and ends
// with the process; none is joined.
#pragma once

#include <functional>
#include <string>

#include "core/result.h"

namespace vorod {

// Starts `body` on a detached thread named `name` (crash::spawn). Fails with
// the system's error when no thread can be made; `body` is then dropped.
Status start_detached(std::string name, std::function<void()> body);

}  // namespace vorod
