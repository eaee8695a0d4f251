#include "core/paths.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace paths {

fs::path home_dir() {
  const char* home = std::getenv("HOME");
  return home ? fs::path(home) : fs::path("/tmp");
}

fs::path default_home() { return home_dir() / ".voro"; }

fs::path voro_home() {
  const char* home = std::getenv("VORO_HOME");
  return home ? fs::path(home) : default_home();
}

fs::path settings_path() { return voro_home() / "settings.json"; }
fs::path crashes_dir() { return voro_home() / "crashes"; }

}  // namespace paths
