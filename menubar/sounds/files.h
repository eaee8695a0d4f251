// menubar/sounds/files.h: the notification sounds the desktop plays from the
// home folder's "sounds" folder, written there when missing or damaged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace sounds {

// The file of notification sound `name` ("voro-precisa-sino-c"), written
// when missing. A file that does not read back as a WAV is set aside as
// "<name>.wav.bad-<now_ms>" and written again, with one line on standard
// error. None when `name` is no notification sound or nothing could be
// written.
std::optional<std::filesystem::path> notification_sound(const std::filesystem::path& home, const std::string& name,
                                                        std::uint64_t now_ms);

}  // namespace sounds
