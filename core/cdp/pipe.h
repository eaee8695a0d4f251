// core/cdp/pipe.h: a browser started by its caller with its DevTools
// connection on a pipe (--remote-debugging-pipe): Chromium reads commands
// from its descriptor 3 and writes replies and events to its descriptor 4,
// each message ended by a NUL byte. Both descriptors are one end of a stream
// socket pair, so the connection is the same Connection as over the holder's
// socket (core/cdp/connection.h); no port is opened.
#pragma once

#include <memory>

#include "core/cdp/connection.h"
#include "core/result.h"
#include "core/runner.h"

namespace cdp {

struct PipeBrowser {
  std::shared_ptr<Connection> connection;  // its writer running; the reader is the caller's
  runner::Child child;                     // the browser's main process
};

// Starts `command` (whose arguments hold "--remote-debugging-pipe") with
// standard error on `err_fd` (the null device when -1) and its DevTools pipe
// on descriptors 3 and 4. The browser sees the pipe end when our end closes
// and then exits. Fails with "could not start the browser: " and the cause.
Result<PipeBrowser> cdp_launch_pipe(const runner::Command& command, int err_fd = -1);

}  // namespace cdp
