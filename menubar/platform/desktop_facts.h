// menubar/platform/desktop_facts.h: the desktop facts the island reads (its
// screens, the status windows, the pointer, the front app, the session's
// lock state and two display settings) as one record, and its JSON form,
// which the headless platform's fixture and control lines use:
//
//   "desktop": {
//     "screens": [{"frame": [x, y, w, h], "visible": [x, y, w, h],
//                  "top_inset": 32, "aux_left": 660, "aux_right": 660, "scale": 2}],
//     "main": 0, "pointer": [x, y],
//     "status_windows": [{"layer": 25, "x": 894, "y": 0, "width": 30}],
//     "front_app": {"bundle": "…", "executable": "…"},
//     "session": {"locked": false, "away": false},
//     "reduce_motion": false, "increase_contrast": false
//   }
//
// Every key is optional; a missing "status_windows" means the list is
// unavailable, a missing "main" the first screen (none without screens).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"
#include "menubar/island/model/place.h"

namespace platform {

struct DesktopFacts {
  island::Desktop desktop;
  std::optional<island::FrontApp> front;
  island::SessionState session;
  bool reduce_motion = false;
  bool increase_contrast = false;
};

// Applies the keys of `json` (an object) to `facts`; the keys it lacks keep
// their values. Fails naming the key that is wrong; `facts` is then unchanged.
Status apply_desktop_json(DesktopFacts& facts, const nlohmann::ordered_json& json);

// The island's housing screen for fixtures: 1512 × 982 with a 32-point
// housing between free areas of 660 each, the menu bar 24 high.
island::Screen housing_screen();

}  // namespace platform
