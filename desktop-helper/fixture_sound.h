// desktop-helper/fixture_sound.h: the test fixture's sound devices. "mic"
// names a WAV that is fed through the microphone's tap path at real-time
// pace, in buffers of 1024 frames, and then falls silent; "player" names a
// WAV file that gets, as it goes, everything the player plays (16-bit mono at
// 24 kHz, silence included).
#pragma once

#include <memory>
#include <optional>

#include "desktop-helper/platform/sound_io.h"

namespace fixture_sound {

// None without a fixture "mic"; an input of rate 0 when its WAV is unreadable.
std::optional<std::unique_ptr<sound_io::Input>> microphone();
std::optional<std::unique_ptr<sound_io::Player>> player();

}  // namespace fixture_sound
