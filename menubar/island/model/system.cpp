// menubar/island/model/system.cpp: the island's placement and hiding facts
// read through the platform of this run.
#include "menubar/island/model/system.h"

#include <unistd.h>

#include <climits>

#include "menubar/platform/platform.h"

namespace island {

// Reads the current values from the platform and hands them to the overloads that decide on plain
// data. Nothing is cached here, so each call asks the platform again. The executable's path comes
// from the /proc link and is empty when that cannot be read.
std::string own_executable() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the string must take its length from n.
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<Place> place_for(const model::View& view, platform::Platform& platform) {
  return place_for(view, platform.desktop());
}
std::optional<Place> notch_screen(platform::Platform& platform) { return notch_screen(platform.desktop()); }
SessionState session_now(platform::Platform& platform) { return platform.session_state(); }
bool voro_in_front(platform::Platform& platform) { return voro_in_front(platform.front_app(), own_executable()); }
bool reduce_motion(platform::Platform& platform) { return platform.reduce_motion(); }
bool increase_contrast(platform::Platform& platform) { return platform.increase_contrast(); }

}  // namespace island
