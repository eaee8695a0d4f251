// cli/daemon/browser/apps/apps.h: desktop apps that Voro reopened with a
// DevTools port so that agents can read their pages. Many desktop apps are
// Electron apps, a Chromium page in a window of their own; once reopened with
// --remote-debugging-port their pages are read over DevTools like an agent's
// browser. The reopened apps are kept in <home>/window-apps.json so that a
// restarted daemon still knows them, each with its process id and the start
// time of that process (a later process that reuses the id is not the app).
//
// window-apps.json: a JSON array, two-space indented, one object per app with
// "pid", "started" (procs::start_time units), "port" (on 127.0.0.1) and "ws"
// (the path of the app's DevTools WebSocket, from "/"), keys in that order.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/ids.h"

namespace electron {

struct ReopenedApp {
  std::int32_t pid = 0;
  std::uint64_t started = 0;
  std::uint16_t port = 0;
  std::string ws;  // "/devtools/browser/<id>"

  bool operator==(const ReopenedApp&) const = default;
};

// What a desktop app is to Voro. A browser is never reopened: it is the
// user's own, with their tabs and sign-ins.
enum class AppKind : std::uint8_t { Native = 0, Electron = 1, Browser = 2 };

// The file's text for `apps`, and the reader: every field required (a
// missing one fails, naming it), extra keys read past, numbers in range.
std::string apps_text(const std::vector<ReopenedApp>& apps);
std::optional<std::vector<ReopenedApp>> parse_apps(std::string_view text, std::string* error = nullptr);

// The reopened apps still running, in the order they were reopened. The
// table is loaded from window-apps.json on first use (a damaged file is set
// aside); an app that quit leaves it, and the file, at the next call.
std::vector<ReopenedApp> live_apps();
bool is_live(pid_t pid);
std::optional<ReopenedApp> live_app(pid_t pid);
// Adds (or replaces, by pid) a reopened app and writes the file.
void add_app(const ReopenedApp& app);

// A program's kind from its executable (`exe`, as /proc/<pid>/exe names it)
// and the app name its windows give: known browsers by either; an Electron
// app by its folder, which holds resources/app.asar or resources/app/.
AppKind kind_of_program(const std::filesystem::path& exe, std::string_view app_name);
// The same for a running process; Native when its executable cannot be read.
AppKind app_kind(pid_t pid, std::string_view app_name);

// Walks the entries of `folder` and stops at the first whose name passes
// `test`.
bool dir_has_match(const std::filesystem::path& folder, const std::function<bool(std::string_view name)>& test);

// True when `url` is an http(s) address whose origin the agent's browser has
// sealed (the user typed protected data there).
bool page_is_sealed(const proto::SessionId& agent, std::string_view url);

// Called with each app Voro reopened, once it is in the table; empty until a
// later feature installs one.
void set_new_session_hook(std::function<void(const ReopenedApp&)> hook);
void run_new_session_hook(const ReopenedApp& app);

// For tests: forget the loaded table, so that the next call reads the file.
void reset_for_tests();

}  // namespace electron
