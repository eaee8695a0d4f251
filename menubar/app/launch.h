// menubar/app/launch.h: what the app opens. One launcher: the main desktop
// app and voro:// addresses go to `voro-app` beside this executable when it
// exists; without it a session row opens a terminal on `voro attach <id>`
// (x-terminal-emulator, where the system has one), and anything else is
// recorded by the platform or, where it keeps no record, logged once.
// `/usr/bin/open` is never run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/proto/ids.h"
#include "menubar/platform/platform.h"

namespace mac {

class Launcher {
 public:
  explicit Launcher(platform::Platform& platform) : platform_(platform) {}

  // Tells the daemon to bring the app forward (on the session) and starts it.
  void open_app(const std::optional<proto::SessionId>& session);
  void open_url(const std::string& url);
  // The departures board: `voro-app painel` in a session of its own.
  void open_board();

 private:
  void go(platform::Launch launch);

  platform::Platform& platform_;
  bool logged_ = false;
};

// The folder of the resolved running executable; none when unknown.
std::optional<std::filesystem::path> exe_folder();

}  // namespace mac
