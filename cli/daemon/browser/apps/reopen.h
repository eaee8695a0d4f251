// cli/daemon/browser/apps/reopen.h: reopening a desktop Electron app with a
// DevTools port. The app is asked to quit (SIGTERM) and started again as it
// was started before — its program, arguments, environment and working
// folder, read from /proc — with --remote-debugging-port=0 added, so that it
// picks a free port on 127.0.0.1 and says which on its standard error
// ("DevTools listening on ws://127.0.0.1:<port>/devtools/browser/<id>"). The
// reopened app stays the user's: it runs in a session of its own, so it
// outlives the daemon, and its output goes to a log file of its own, never
// to a pipe of the daemon; a "window-app" thread reaps it when it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace electron {

// The port and WebSocket path of a "DevTools listening on ws://…" line; none
// for any other line or an address off this machine.
struct DevToolsEndpoint {
  std::uint16_t port = 0;
  std::string path;
};
std::optional<DevToolsEndpoint> devtools_line(std::string_view line);

// The arguments the app is started again with: its own, without a DevTools
// port or pipe it had, then --remote-debugging-port=0.
std::vector<std::string> reopen_arguments(const std::vector<std::string>& args);

struct ReopenLimits {
  std::chrono::milliseconds quit{5000};   // for the app to end after SIGTERM
  std::chrono::milliseconds port{20000};  // for the DevTools line
};

// Quits the app of `pid` (whose windows say `app_name`) and opens it again
// with a DevTools port, its standard output and error appended to `log`
// (made 0600, its folder made when missing); records it in the reopened
// apps. The new process id,
// or the error the user reads: "Only an Electron app (that is not a
// browser) can be reopened with Voro.", "I could not read how the app was
// opened.", "The app did not quit; quit it yourself and try again.", "I
// could not open the app again: …", "The app quit when reopening (…).",
// "The app reopened, but did not open the debugging port.".
Result<pid_t> reopen_electron_app(pid_t pid, std::string_view app_name, const std::filesystem::path& log,
                                  const ReopenLimits& limits = {});

}  // namespace electron
