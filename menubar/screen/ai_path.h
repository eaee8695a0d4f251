// menubar/screen/ai_path.h: where the app finds the desktop helper: beside
// its own resolved executable, as `voro-ai` (off macOS there is no bundle).
#pragma once

#include <filesystem>

namespace mac {

// The helper's path beside this executable ("voro-ai" alone when the
// executable's folder is unknown, so that starting it fails cleanly).
std::filesystem::path ai_path();

}  // namespace mac
