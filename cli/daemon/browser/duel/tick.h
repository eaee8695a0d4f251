// cli/daemon/browser/duel/tick.h: the duels' part of the browser tick, every
// 200 ms: screens without viewers closed 5 s after the last one left, the
// leader's own navigations carried to the other screens, still pictures of
// parked screens taken on a "duel-still" thread, screencasts started and
// stopped, and every changed screen's live state sent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"

namespace cdp {
class Connection;
}
namespace browser {
struct Registry;
}

namespace duel {

// The duels' round at `now`; takes no lock further when no screen exists.
void tick(vorod::DaemonState& state, std::uint64_t now);

// Carries each pending leader's route to the other screens of its duel.
// Lock held.
void mirror_routes(browser::Registry& reg, std::uint64_t now);

// One still picture of a parked screen.
struct StillJob {
  std::string session;
  std::shared_ptr<cdp::Connection> browser;
  proto::SessionId screen;
  std::uint16_t viewer_width = 0, viewer_height = 0;  // the largest asked for
  std::uint16_t width = 1280, height = 800;           // the duel's viewport
  bool mobile = false;
};

// Takes the still and sends it to the screen's viewers when it is still parked.
void capture_still(const StillJob& job);

// The scale a still is taken at: at most 1, small enough for every viewer.
double still_scale(const StillJob& job);

}  // namespace duel
