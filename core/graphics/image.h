// core/graphics/image.h: image bytes as the terminal features see them: the
// encoding names, a header probe of the common formats, Base64, the links
// that anchor an image in the screen's cells, and the escape that carries an
// image to a client inside a session's output.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base64.h"

namespace graphics {

enum class ImageKind : std::uint8_t { Png, Jpeg, Gif, Webp, Bmp, Rgb, Rgba };

// An image format; raw pixels carry their size.
struct ImageEncoding {
  ImageKind kind = ImageKind::Png;
  std::uint32_t width = 0;  // Rgb and Rgba only
  std::uint32_t height = 0;

  friend bool operator==(const ImageEncoding&, const ImageEncoding&) = default;
};

// "png", "jpeg", "gif", "webp", "bmp", "rgb<w>x<h>", "rgba<w>x<h>".
std::string encoding_name(const ImageEncoding& encoding);
// The text forms back; anything else gives none.
std::optional<ImageEncoding> parse_encoding(std::string_view text);
// "<w>x<h>", each a decimal u32 with an optional "+".
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_size(std::string_view text);

struct ProbedImage {
  ImageEncoding encoding;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const ProbedImage&, const ProbedImage&) = default;
};
// The format and size that a PNG, GIF, BMP, WebP or JPEG header gives, when
// both sides lie in 1..10000; none otherwise. Never reads past `bytes`.
std::optional<ProbedImage> probe_image(std::string_view bytes);

// Standard alphabet with "=" padding (core/base64).
std::string base64(std::string_view bytes);

// Where one row of a drawn image sits: "voro-img:<key>/<row>/<cols>x<rows>".
struct CellLink {
  std::string key;
  std::uint16_t row = 0;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;

  friend bool operator==(const CellLink&, const CellLink&) = default;
};
inline constexpr std::string_view kCellLinkPrefix = "voro-img:";
std::optional<CellLink> parse_cell_link(std::string_view uri);

// ESC "_Voro;img=<key>;f=<encoding>;" Base64 ESC "\".
std::string image_sequence(std::string_view key, const ImageEncoding& encoding, std::string_view bytes);
// The length image_sequence gives, without building it.
std::size_t image_sequence_size(std::string_view key, const ImageEncoding& encoding, std::size_t bytes);
// image_sequence appended to `out` (text or byte buffer), encoded through a
// small buffer so that `out` is written once.
template <class Buffer>
void append_image_sequence(Buffer& out, std::string_view key, const ImageEncoding& encoding, std::string_view bytes) {
  using Unit = typename Buffer::value_type;
  const std::string head = "\x1b_Voro;img=" + std::string(key) + ";f=" + encoding_name(encoding) + ";";
  const auto* h = reinterpret_cast<const Unit*>(head.data());
  out.insert(out.end(), h, h + head.size());
  constexpr std::size_t kChunk = 3 * 4096;  // input bytes per step, a multiple of 3
  char text[kChunk / 3 * 4];
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const char* end = base64::encode_into(bytes.substr(at, kChunk), text);
    const auto* t = reinterpret_cast<const Unit*>(text);
    out.insert(out.end(), t, t + (end - text));
  }
  const char tail[2] = {'\x1b', '\\'};
  const auto* t = reinterpret_cast<const Unit*>(tail);
  out.insert(out.end(), t, t + 2);
}

}  // namespace graphics
