// cli/daemon/browser/launch.h: starting a project's browser. The daemon never
// holds the browser's DevTools pipes itself: it starts `voro browser-hold`
// (cli/browser_hold.h), which starts Chromium and serves its DevTools
// connection on paths::browser_socket(project), so that the browser outlives
// the daemon and a later daemon connects to the same socket again. Nothing
// listens on TCP: a port on 127.0.0.1 would let any local user drive an
// agent's signed-in browser.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/runner.h"
#include "core/unique_fd.h"

namespace proto {
enum class LivePhase : std::uint8_t;
}

namespace browser {

// Error::code of a launch that found no browser program.
inline constexpr int kMissingBrowser = 0x42524f57;  // "BROW"

struct LaunchOptions {
  // How long the holder's socket has to answer Browser.getVersion, from
  // the moment the holder said the browser runs.
  std::chrono::milliseconds devtools_limit = std::chrono::seconds(20);
};

struct Launched {
  std::uint32_t pid = 0;  // the browser's main process (its process group too)
  std::uint32_t holder_pid = 0;
  std::filesystem::path program;  // the program that was started
  // /proc/<pid>/exe once the browser answered: what a later daemon compares
  // to tell the browser from another process that took its id. (A wrapper
  // script, like Debian's /usr/bin/chromium, has execed the real program by
  // then.) `program` when it cannot be read.
  std::filesystem::path exe;
  std::filesystem::path socket;
  std::uint64_t started_at = 0;  // ms since the Unix epoch
  // The holder's one connection, which answered Browser.getVersion (id 1);
  // the DevTools client takes it over. Closing it leaves the browser running.
  UniqueFd connection;
  std::string version;  // the reply's "result" object, as JSON text
};

// The browser's command line after its program name: the fixed flags, the
// profile folder, the features it runs without (with those `extra`
// disables), --no-sandbox only for root, then the rest of `extra` last.
std::vector<std::string> browser_args(const std::filesystem::path& profile, bool as_root,
                                      const std::vector<std::string>& extra);

// Starts the browser of `project`: finds the program (browser::find_browser_binary),
// makes the project's browser folder and its profile (0700), starts the holder
// (standard error to the daemon's log, the browser's output to chrome.log),
// and waits until the socket answers Browser.getVersion. The holder is then
// left to a "chrome-wait" thread (reap_child). Logs "browser of <folder>
// opened in <n> ms (pid <pid>)". Fails with missing_browser_text() and code
// kMissingBrowser when there is no browser program; with "the browser did not
// open its DevTools connection in <n> s" when the socket did not answer in
// time, after ending the holder and the browser; or with the holder's own
// error ("the browser holder did not answer" when it did not say within 30 s
// that the browser runs). Blocks for up to 30 s and the limit, plus up to
// 8 s to end what it started.
Result<Launched> launch_project_browser(const std::filesystem::path& project, const LaunchOptions& options = {});

// The live phase a failed launch leaves: Missing for kMissingBrowser, else
// Closed.
proto::LivePhase launch_failure_phase(const Error& error);

// Asks Browser.getVersion on `connection` (id `id`) and waits for its reply
// until `deadline`, dropping every other message; the reply's "result"
// object as JSON text. Fails on an error reply, the end of the connection or
// the deadline ("no reply").
Result<std::string> ask_version(int connection, std::uint64_t id, std::chrono::steady_clock::time_point deadline);

// Closes the child's standard input, waits for it to end (a failed wait is
// ignored) and closes its other pipes. The body of the "chrome-wait" thread,
// which keeps an ended holder from lingering as a zombie.
void reap_child(runner::Child child);

// Ends a holder this daemon started and its browser: SIGTERM to the holder
// (which gives the browser 5 s before killing it), SIGKILL to both after
// 8 s, and waits for the holder.
void end_holder(runner::Child& holder, pid_t browser);

}  // namespace browser
