/*
 * Reads an image's pixel size from its headers and converts encodings, cell links and image
 * sequences to or from text. probe_image picks the format by signature, makes sure the header
 * bytes it needs are there and passes both sides through sized, which bounds them; JPEG and WebP
 * need a further walk or chunk choice first. The text parsers share decimal, so they agree on what
 * a number is, and return none rather than a partial result. No state is kept between calls.
 */
#include "core/graphics/image.h"

#include <cstdlib>

#include "core/base64.h"


namespace graphics {
namespace {

// Largest accepted side in pixels, inclusive. It bounds probed images; the sizes parse_size reads
// from text are not held to it.
constexpr std::uint32_t kMaxSide = 10000;

// The cast keeps bytes from 0x80 up from being sign-extended where char is signed. Neither this
// nor the readers below check bounds, so callers must compare the size first.
std::uint32_t byte_at(std::string_view b, std::size_t i) { return static_cast<unsigned char>(b[i]); }
std::uint32_t be16(std::string_view b, std::size_t i) { return byte_at(b, i) << 8 | byte_at(b, i + 1); }
std::uint32_t le16(std::string_view b, std::size_t i) { return byte_at(b, i) | byte_at(b, i + 1) << 8; }
std::uint32_t le24(std::string_view b, std::size_t i) { return le16(b, i) | byte_at(b, i + 2) << 16; }
std::uint32_t be32(std::string_view b, std::size_t i) { return be16(b, i) << 16 | be16(b, i + 2); }
std::uint32_t le32(std::string_view b, std::size_t i) { return le16(b, i) | le16(b, i + 2) << 16; }

// Takes 64-bit sides so the range is checked before they are narrowed. The encoding's own width
// and height stay 0, since a format with a header carries its size itself.
std::optional<ProbedImage> sized(ImageKind kind, std::uint64_t width, std::uint64_t height) {
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) return std::nullopt;
  return ProbedImage{{kind, 0, 0}, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

// Walks the segments from just after the two-byte start marker, which the caller has matched,
// until a frame header gives the size.
std::optional<ProbedImage> probe_jpeg(std::string_view b) {
  std::size_t at = 2;
  for (;;) {
    if (at >= b.size() || byte_at(b, at) != 0xFF) return std::nullopt;
    // Moving one byte keeps `at` on an 0xFF, so the next round sees the marker behind the padding.
    if (at + 1 < b.size() && byte_at(b, at + 1) == 0xFF) {  // a fill byte
      ++at;
      continue;
    }
    if (at + 4 > b.size()) return std::nullopt;
    const std::uint32_t marker = byte_at(b, at + 1);
    // C4, C8 and CC lie within the frame marker range but are not frame headers, so they are
    // stepped over like other segments.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > b.size()) return std::nullopt;
      // The frame header stores height before width, hence the swapped offsets.
      return sized(ImageKind::Jpeg, be16(b, at + 7), be16(b, at + 5));
    }
    // The length counts its own two bytes but not the marker's, so 2 is added: a segment at 2 with
    // length 16 leads to 20. Even a length of 0 moves forward, so the loop ends.
    at += be16(b, at + 2) + 2;
  }
}

// Needs at least 16 bytes, which probe_image checks, or substr could throw.
std::optional<ProbedImage> probe_webp(std::string_view b) {
  const std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8X") {
    if (b.size() < 30) return std::nullopt;
    // Both sides are stored less one in 24 bits: a stored 799 means 800 pixels.
    return sized(ImageKind::Webp, 1 + std::uint64_t{le24(b, 24)}, 1 + std::uint64_t{le24(b, 27)});
  }
  if (chunk == "VP8L") {
    if (b.size() < 25) return std::nullopt;
    // Two 14-bit fields, each a side less one, are packed from the lowest bit up: width first,
    // then height.
    const std::uint32_t bits = le32(b, 21);
    return sized(ImageKind::Webp, 1 + (bits & 0x3FFF), 1 + (bits >> 14 & 0x3FFF));
  }
  if (chunk == "VP8 ") {
    if (b.size() < 30) return std::nullopt;
    // The upper two bits of each field are a scaling hint, not part of the size, so they are
    // masked off.
    return sized(ImageKind::Webp, le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
  }
  return std::nullopt;
}

// A decimal unsigned number of at most `max` with an optional "+".
template <class T>
std::optional<T> decimal(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the value is at most `max` before the next multiplication and
    // cannot wrap with the 32-bit limits used here. With 65535, "65536" goes from 6553 to 65536
    // and is refused.
    if (value > max) return std::nullopt;
  }
  return static_cast<T>(value);
}

}  // namespace

std::string encoding_name(const ImageEncoding& e) {
  switch (e.kind) {
    case ImageKind::Png: return "png";
    case ImageKind::Jpeg: return "jpeg";
    case ImageKind::Gif: return "gif";
    case ImageKind::Webp: return "webp";
    case ImageKind::Bmp: return "bmp";
    case ImageKind::Rgb: return "rgb" + std::to_string(e.width) + "x" + std::to_string(e.height);
    case ImageKind::Rgba: return "rgba" + std::to_string(e.width) + "x" + std::to_string(e.height);
  }
  return {};
}

// Splits at the first "x"; in "2x3x4" the second part is "3x4", which decimal refuses. Zero sides
// are accepted.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_size(std::string_view text) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto w = decimal<std::uint32_t>(text.substr(0, x), 0xFFFFFFFFu);
  auto h = decimal<std::uint32_t>(text.substr(x + 1), 0xFFFFFFFFu);
  if (!w || !h) return std::nullopt;
  return std::pair{*w, *h};
}

std::optional<ImageEncoding> parse_encoding(std::string_view text) {
  if (text == "png") return ImageEncoding{ImageKind::Png};
  if (text == "jpeg") return ImageEncoding{ImageKind::Jpeg};
  if (text == "gif") return ImageEncoding{ImageKind::Gif};
  if (text == "webp") return ImageEncoding{ImageKind::Webp};
  if (text == "bmp") return ImageEncoding{ImageKind::Bmp};
  if (text.starts_with("rgba")) {
    // If the size is bad, the rgb branch below gets the text too, but fails on the "a" left in
    // front of the digits.
    if (auto size = parse_size(text.substr(4))) return ImageEncoding{ImageKind::Rgba, size->first, size->second};
  }
  if (text.starts_with("rgb")) {
    if (auto size = parse_size(text.substr(3))) return ImageEncoding{ImageKind::Rgb, size->first, size->second};
  }
  return std::nullopt;
}

std::optional<ProbedImage> probe_image(std::string_view b) {
  if (b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) {
    if (b.size() < 24) return std::nullopt;
    // The sides follow the 8-byte signature and the first chunk's 4-byte length and 4-byte type.
    return sized(ImageKind::Png, be32(b, 16), be32(b, 20));
  }
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) {
    if (b.size() < 10) return std::nullopt;
    return sized(ImageKind::Gif, le16(b, 6), le16(b, 8));
  }
  if (b.starts_with("BM")) {
    if (b.size() < 26) return std::nullopt;
    const auto width = static_cast<std::int32_t>(le32(b, 18));
    // A negative height marks rows stored top to bottom; its magnitude is the size. Widening
    // before llabs lets even the lowest 32-bit value be negated, and sized then refuses it.
    const auto height = static_cast<std::int32_t>(le32(b, 22));
    if (width < 1) return std::nullopt;
    return sized(ImageKind::Bmp, static_cast<std::uint64_t>(width),
                 static_cast<std::uint64_t>(std::llabs(static_cast<long long>(height))));
  }
  if (b.size() >= 16 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return probe_webp(b);
  if (b.size() >= 2 && byte_at(b, 0) == 0xFF && byte_at(b, 1) == 0xD8) return probe_jpeg(b);
  return std::nullopt;
}

std::string base64(std::string_view bytes) { return base64::encode(bytes); }

// After the prefix come key, row and block size: "ab/2/10x4" gives key "ab", row 2, 10 columns and
// 4 rows. The key may be empty, but a further slash ends up in the row count and fails.
std::optional<CellLink> parse_cell_link(std::string_view uri) {
  if (!uri.starts_with(kCellLinkPrefix)) return std::nullopt;
  std::string_view rest = uri.substr(kCellLinkPrefix.size());
  const std::size_t first = rest.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = rest.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view block = rest.substr(second + 1);
  const std::size_t x = block.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto row = decimal<std::uint16_t>(rest.substr(first + 1, second - first - 1), 0xFFFF);
  auto cols = decimal<std::uint16_t>(block.substr(0, x), 0xFFFF);
  auto rows = decimal<std::uint16_t>(block.substr(x + 1), 0xFFFF);
  if (!row || !cols || !rows) return std::nullopt;
  return CellLink{std::string(rest.substr(0, first)), *row, *cols, *rows};
}

std::size_t image_sequence_size(std::string_view key, const ImageEncoding& encoding, std::size_t bytes) {
  // Worked out from lengths without encoding the data. The fixed parts add up to 17, so a 16-byte
  // key with "png" takes 36 bytes plus the Base64 text.
  return 11 + key.size() + 3 + encoding_name(encoding).size() + 1 + base64::encoded_size(bytes) + 2;
}

std::string image_sequence(std::string_view key, const ImageEncoding& encoding, std::string_view bytes) {
  std::string out;
  append_image_sequence(out, key, encoding, bytes);
  return out;
}

}  // namespace graphics
