#include "menubar/tap/access.h"

#include <unistd.h>

#include <iostream>

#include "menubar/platform/platform.h"

namespace tap {

std::int64_t fn_usage() { return 0; }

}  // namespace tap

namespace privacy {

const char* pane(Permission permission) {
  switch (permission) {
    case Permission::Microphone: return "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
    case Permission::ScreenRecording:
      return "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
    case Permission::Accessibility:
      return "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    case Permission::InputMonitoring: break;
  }
  return "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";
}

void open_settings(platform::Platform& platform, Permission permission) {
  platform::Launch launch;
  launch.what = "settings";
  launch.argv = {"/usr/bin/open", pane(permission)};
#ifdef __APPLE__
  launch.found = ::access("/usr/bin/open", X_OK) == 0;
#else
  // These panes are the Mac's System Settings. Here /usr/bin/open, when it
  // exists, is another program (xdg-open, or openvt, which would start the
  // address as a command on a new console): it is never run with them.
  launch.found = false;
#endif
  if (!platform.launch(launch))
    std::cerr << "voro-menubar: no settings pane to open for " << launch.argv[1] << "\n";
}

}  // namespace privacy
