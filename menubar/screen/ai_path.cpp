#include "menubar/screen/ai_path.h"

#include "menubar/app/launch.h"

namespace mac {

std::filesystem::path ai_path() {
  // A bare name would be looked up on PATH; "./" keeps it a path that fails.
  std::optional<std::filesystem::path> folder = exe_folder();
  return folder ? *folder / "voro-ai" : std::filesystem::path("./voro-ai");
}

}  // namespace mac
