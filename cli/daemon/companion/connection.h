// cli/daemon/companion/connection.h: one thread per phone connection of
// companion.sock, named `companion-conn`. The thread serves its connection
// until it ends; a connection that ends in an error leaves one log line, one
// that the phone closes cleanly leaves none.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace companion {

// Serves one accepted connection to its end; the connection closes with it.
using Serve = std::function<Status()>;

// The body of a `companion-conn` thread: `serve`, then "phone: " and the
// error with its causes to `log` when it failed.
void connection_body(const Serve& serve, const std::function<void(std::string_view)>& log);

// Starts the thread for one connection, logging to the daemon's log; a
// connection whose thread cannot start is dropped with `serve`.
void start_connection(Serve serve);

}  // namespace companion
