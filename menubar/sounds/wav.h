// menubar/sounds/wav.h: the WAV images the app plays (its own renders and
// the notification files of the home folder): 16-bit PCM, one or two
// channels, read back into samples for the sound server.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace sounds {

struct Pcm {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::vector<std::int16_t> samples;  // interleaved
};

// The samples of a RIFF/WAVE image of 16-bit PCM; none when the image is
// not one (a cut header, another format, a data chunk past its end).
std::optional<Pcm> decode_wav(std::string_view bytes);

}  // namespace sounds
