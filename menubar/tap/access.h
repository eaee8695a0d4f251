// menubar/tap/access.h: what the key watch needs of the system besides the
// keyboard: what the 🌐 key does by itself, and the settings pane where the
// user allows a permission. (The panes' namespace is not `access`: that name
// is the C library's access().)
#pragma once

#include <cstdint>

namespace platform {
class Platform;
}  // namespace platform

namespace tap {

// What the system does with the 🌐 (Fn) key on its own; 0: nothing. A Linux
// desktop gives the key no use of its own, so 0.
std::int64_t fn_usage();

}  // namespace tap

namespace privacy {

enum class Permission : std::uint8_t { Microphone = 0, ScreenRecording = 1, Accessibility = 2, InputMonitoring = 3 };

// The privacy pane's address of a permission.
const char* pane(Permission permission);

// Opens the permission's privacy pane with the system's `open` and returns
// at once. Off macOS there is no such pane: nothing is started, the launch
// is recorded by a platform that keeps a record (headless), else logged on
// standard error.
void open_settings(platform::Platform& platform, Permission permission);

}  // namespace privacy
