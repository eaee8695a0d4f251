// menubar/island/model/system.h: the system facts the island reads every
// frame, from the platform of this run: the desktop's screens and status
// windows, the front app, the session's lock state, and the two display
// settings. Main thread only.
#pragma once

#include "menubar/island/model/place.h"

namespace platform {
class Platform;
}

namespace island {

// The running program's own executable path ("" when it cannot be read).
std::string own_executable();

// Placement and hiding through the platform.
std::optional<Place> place_for(const model::View& view, platform::Platform& platform);
std::optional<Place> notch_screen(platform::Platform& platform);
SessionState session_now(platform::Platform& platform);
bool voro_in_front(platform::Platform& platform);
bool reduce_motion(platform::Platform& platform);
bool increase_contrast(platform::Platform& platform);

}  // namespace island
