/*
 * Runs the serve function of a connection on a detached thread that owns it, and turns a failed
 * result into a log line, since no caller waits for it.
 */
#include "cli/daemon/companion/connection.h"

#include <utility>

#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"

namespace companion {

void connection_body(const Serve& serve, const std::function<void(std::string_view)>& log) {
  Status served = serve();
  if (!served) log("phone: " + served.error().text());
}

void start_connection(Serve serve) {
  (void)vorod::start_detached("companion-conn", [serve = std::move(serve)] {
    connection_body(serve, [](std::string_view line) { vorod::log(line); });
  });
}

}  // namespace companion
