// cli/daemon/runtime/detached.h: how the daemon starts its threads. Every daemon
// thread is named (crash reports and ps show the name), detached, and ends
// with the process; none is joined.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/result.h"

namespace vorod {

// Starts `body` on a detached thread named `name` (crash::spawn), with the
// system's default stack or, when `stack_bytes` is not 0, a stack of that
// size (for the many small waiting threads, whose default stacks of 8 MiB
// would be mostly address space held for nothing). Fails with the system's
// error when no thread can be made; `body` is then dropped.
Status start_detached(std::string name, std::function<void()> body, std::size_t stack_bytes = 0);

}  // namespace vorod
