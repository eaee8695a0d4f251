// menubar/sounds/server_output.h: the app's sounds on the desktop's sound
// server, a stream for each sound that plays.
#pragma once

#include <functional>
#include <memory>

#include "menubar/sounds/output.h"

namespace sounds {

// None when no sound server answers. `interface_sounds` tells whether the
// desktop wants interface sounds now (asked at each tick).
std::unique_ptr<Output> server_output(std::function<bool()> interface_sounds);

}  // namespace sounds
