// cli/sounds.h: `voro sounds DIR`, the notification sounds written as WAV
// files for the app bundle.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace cli {

// Creates `dir` with its missing parents and writes every notification
// sound there as "<name>.wav", replacing what is there; stops at the first
// failure, the files written before it kept.
Status write_sounds(const std::filesystem::path& dir);

}  // namespace cli
