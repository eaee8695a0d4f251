// Reading back what the painter drew.
#pragma once

#include <cstdint>

#include "menubar/island/draw/layer.h"

namespace island::draw::testing {

struct Rgba {
  int r, g, b, a;
};

// A pixel in the picture's top-left pixel space, unpremultiplied.
inline Rgba pixel(const Image& image, int x, int y) {
  const std::uint32_t p = image.pixels[static_cast<std::size_t>(y * image.width + x)];
  const int a = static_cast<int>(p >> 24);
  auto channel = [&](int shift) {
    const int v = static_cast<int>((p >> shift) & 0xff);
    return a == 0 ? 0 : (v * 255 + a / 2) / a;
  };
  return {channel(16), channel(8), channel(0), a};
}

}  // namespace island::draw::testing
