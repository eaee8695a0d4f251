// core/pixels/pixels.h: pictures in memory, done in-process: PNG decoding
// (libpng), JPEG decoding and encoding (libjpeg-turbo), scaling by area
// averages, cropping, and reading a JPEG's size from its header alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pixels {

// Packed 8-bit RGB rows, top to bottom, no padding.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgb;  // width * height * 3 bytes
};

// PNG bytes of any colour type as RGB (alpha dropped, not blended).
Result<Image> decode_png(std::string_view png);
Result<Image> decode_jpeg(std::string_view jpeg);
// Quality 1 to 100; chroma subsampled 4:2:0.
Result<std::string> encode_jpeg(const Image& image, int quality);

// The image at width × height (each at least 1): every output pixel is the
// average of the source pixels it covers when shrinking, the nearest source
// pixel when growing.
Image scale(const Image& image, std::uint32_t width, std::uint32_t height);
// The part at x, y of width × height, clipped to the image; an empty image
// when nothing of it lies inside.
Image crop(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);

struct Size {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool operator==(const Size&) const = default;
};
// The size in the first start-of-frame segment; segments are skipped by
// their length and stray bytes between them one by one. None when the bytes
// are not a JPEG or end before a frame header.
std::optional<Size> jpeg_size(std::string_view jpeg);

}  // namespace pixels
