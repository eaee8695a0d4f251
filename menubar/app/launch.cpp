/*
 * Decides which program opens for each request and hands the platform a ready argument list. The
 * open methods look for voro-app beside the running executable, and open_app can fall back to a
 * terminal found on PATH. They all end in go, which calls the platform and writes at most one
 * complaint per Launcher.
 */
#include "menubar/app/launch.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "core/proto/client_msg.h"
#include "menubar/app/link.h"

namespace mac {
namespace {

namespace fs = std::filesystem;

// Follows symlinks, and any lookup error counts as not runnable.
bool regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// Only builds the path and does not look at the disk; callers test it with regular before they
// mark the launch as found.
std::optional<fs::path> app_program() {
  std::optional<fs::path> folder = exe_folder();
  if (!folder) return std::nullopt;
  fs::path app = *folder / "voro-app";
  return app;
}

std::optional<fs::path> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    fs::path dir(std::string(rest.substr(0, colon)));
    // Empty PATH entries, which a shell would read as the current folder, are skipped.
    if (!dir.empty() && regular(dir / name)) return dir / name;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> exe_folder() {
  std::error_code ec;
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

void Launcher::go(platform::Launch launch) {
  if (platform_.launch(launch) || logged_) return;
  logged_ = true;
  std::cerr << "voro-menubar: " << (launch.argv.empty() ? std::string("voro-app") : launch.argv.front())
            << " is not installed; the app's windows do not open\n";
}

void Launcher::open_app(const std::optional<proto::SessionId>& session) {
  // Sent before the program is looked up, so a running app hears of the request whichever way the
  // launch goes.
  short_request(proto::ClientMsg(proto::ClientMsg::FocusApp{session}));
  std::optional<fs::path> app = app_program();
  if (app && regular(*app)) return go({"app", {app->string()}, false, true});
  if (session) {
    std::optional<fs::path> folder = exe_folder();
    std::optional<fs::path> terminal = on_path("x-terminal-emulator");
    if (folder && terminal) {
      return go({"terminal", {terminal->string(), "-e", (*folder / "voro").string(), "attach", session->text()},
                 false, true});
    }
  }
  // Reached without the app, and without a session or a terminal to show it in; the final false
  // marks the program as not found.
  go({"app", {app ? app->string() : "voro-app"}, false, false});
}

void Launcher::open_url(const std::string& url) {
  std::optional<fs::path> app = app_program();
  go({"url", {app ? app->string() : "voro-app", url}, false, app && regular(*app)});
}

void Launcher::open_board() {
  std::optional<fs::path> app = app_program();
  if (!app) return;
  go({"board", {app->string(), "painel"}, true, regular(*app)});
}

}  // namespace mac
