// cli/show_images.h: `voro show FILES [--width N]`, images drawn inline in the
// user's terminal with the OSC 1337 "File=" sequence. Local: no daemon.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/result.h"

namespace cli {

// Files larger than this are refused.
inline constexpr std::uintmax_t kShowLimit = 25165824;  // 24 MiB

// Writes each file in order; the first failing one ends the command, the
// images before it stay written. Standard output must be a terminal.
Status show_images(const std::vector<std::filesystem::path>& files, std::optional<std::uint16_t> width);

}  // namespace cli
