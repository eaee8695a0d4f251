// menubar/island/model/access.h: the desktop permissions the island explains
// before the app asks for them. (The namespace is `privacy`: `access` is
// taken by POSIX access(2) in every unit that includes <unistd.h>.)
#pragma once

#include <cstdint>

namespace privacy {

enum class Permission : std::uint8_t { Microphone, ScreenRecording, Accessibility, InputMonitoring };

}  // namespace privacy
