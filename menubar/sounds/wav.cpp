/*
 * Walks the chunks of a WAV image held in memory and copies out its samples. The format chunk has
 * to come before the data chunk, because the channel count is needed to check the data's length;
 * the first data chunk ends the walk.
 */
#include "menubar/sounds/wav.h"

namespace sounds {
namespace {

// The casts to unsigned char keep bytes from 0x80 up from spreading their sign into the higher
// bits. The caller makes sure that four bytes are there.
std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

std::optional<Pcm> decode_wav(std::string_view b) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return std::nullopt;
  std::optional<Pcm> format;
  // Chunks one after another, each padded to an even length.
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string_view id = b.substr(at, 4);
    const std::uint32_t size = le32(b, at + 4);
    const std::size_t body = at + 8;
    // The loop condition keeps body within the image, so this subtraction cannot wrap.
    if (size > b.size() - body) return std::nullopt;
    if (id == "fmt ") {
      if (size < 16 || le16(b, body) != 1 || le16(b, body + 14) != 16) return std::nullopt;
      Pcm pcm;
      pcm.channels = le16(b, body + 2);
      pcm.rate = le32(b, body + 4);
      if (pcm.channels < 1 || pcm.channels > 2 || pcm.rate == 0) return std::nullopt;
      format = std::move(pcm);
    } else if (id == "data") {
      // Only whole frames pass: 6 bytes are three mono samples but one and a half stereo frames.
      if (!format || size % (2u * format->channels) != 0) return std::nullopt;
      format->samples.resize(size / 2);
      for (std::size_t i = 0; i < format->samples.size(); ++i)
        format->samples[i] = static_cast<std::int16_t>(le16(b, body + 2 * i));
      return format;
    }
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

}  // namespace sounds
