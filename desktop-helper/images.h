// desktop-helper/images.h: pictures as the helper draws and writes them:
// reading PNG and JPEG files, drawing a centred crop (optionally masked to a
// squircle, optionally opaque), and writing PNG, JPEG, ICO and ICNS files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace images {

// 8-bit premultiplied pixels, native-endian ARGB words (blue first in memory
// on this machine), rows of `stride` bytes; `opaque` when alpha is not kept.
struct Picture {
  int w = 0;
  int h = 0;
  int stride = 0;
  bool opaque = false;
  std::vector<std::uint8_t> pixels;
};

// The first image of a PNG or JPEG file; none when it cannot be read.
std::optional<Picture> load(const std::string& path);
std::optional<Picture> decode(std::string_view bytes);

struct Crop {
  long x = 0, y = 0, w = 0, h = 0;
};
// The centred crop of a W × H picture to the aspect `a` (width ÷ height).
Crop center_crop(double w, double h, double a);

// The picture drawn at w × h from its centred crop; none for a side below 1.
std::optional<Picture> render(const Picture& source, int w, int h, bool squircle, bool opaque);

// PNG with an explicit colour type: truecolour (2) for opaque pictures,
// truecolour with alpha (6) otherwise.
std::optional<std::string> png(const Picture& picture);
std::optional<std::string> jpeg(const Picture& picture, int quality);
// One ICO file holding every picture (PNG entries).
std::optional<std::string> ico(const std::vector<Picture>& pictures);
// The ICNS element type of a macOS icon-set entry's pixel size and scale.
struct IconEntry {
  std::string name;
  int pixels;
  const char* type;
};
const std::vector<IconEntry>& iconset();
// One ICNS file with every entry of the icon set, drawn from the given
// pictures (the one of the entry's width, else the widest one scaled).
std::optional<std::string> icns(const std::vector<Picture>& pictures);
// The element types of an ICNS file, in file order.
std::vector<std::string> icns_types(std::string_view data);

// Writes `pictures` to `path` as "png", "jpeg", "ico" or "icns" (any other
// format writes PNG data); false when nothing could be written.
bool write(const std::vector<Picture>& pictures, const std::string& path, std::string_view format);
// Writes `data` to `path` through a temporary file beside it, with `mode`.
bool write_atomically(const std::string& path, std::string_view data, int mode = 0644);

}  // namespace images
