/*
 * Converts PNG and JPEG bytes to packed RGB and RGB back to JPEG, and resizes and cuts such
 * pictures. The decoders read the size from the header first and allocate pixels only once it
 * passes the limit; library failures come back as error texts. Each call opens and releases its
 * own library state, so calls share nothing and need no order. jpeg_size walks the JPEG segments
 * by hand, without the library and without decoding pixels.
 */
#include "core/pixels/pixels.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <vector>

namespace pixels {

namespace {

// The bytes go through an unsigned type first because a signed char of 0xFF would widen to a huge
// number. Bytes 0x01 0x2C give 300. The caller makes sure that `at + 1` is inside the data.
std::uint32_t be16(std::string_view b, std::size_t at) {
  return (std::uint32_t(std::uint8_t(b[at])) << 8) | std::uint8_t(b[at + 1]);
}

// Larger pictures than this are refused before any memory is taken for them.
constexpr std::uint64_t kMaxPixels = 64ULL * 1024 * 1024;

}  // namespace

Result<Image> decode_png(std::string_view png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    return Error(std::string("not a PNG picture: ") + image.message);
  }
  // The format must be set between the two read calls: it tells libpng what to convert to, and
  // PNG_IMAGE_SIZE below uses it to work out three bytes per pixel.
  image.format = PNG_FORMAT_RGB;
  // The product is taken in 64 bits so that two large 32-bit sides cannot wrap to a small number.
  // 8192 × 8192 is exactly the limit and still passes.
  if (image.width == 0 || image.height == 0 || std::uint64_t(image.width) * image.height > kMaxPixels) {
    png_image_free(&image);
    return Error("the PNG picture has no usable size");
  }
  Image out;
  out.width = image.width;
  out.height = image.height;
  out.rgb.assign(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
    // The message lives inside `image`, so it is copied before the release.
    const std::string why = image.message;
    png_image_free(&image);
    return Error("the PNG picture is damaged: " + why);
  }
  return out;
}

Result<Image> decode_jpeg(std::string_view jpeg) {
  tjhandle d = tjInitDecompress();
  if (!d) return Error("could not read a JPEG");
  int width = 0, height = 0, sub = 0, space = 0;
  const auto* src = reinterpret_cast<const unsigned char*>(jpeg.data());
  const auto size = static_cast<unsigned long>(jpeg.size());
  // The signs are tested before the casts, since a negative side would turn into a huge unsigned
  // number.
  if (tjDecompressHeader3(d, src, size, &width, &height, &sub, &space) != 0 || width <= 0 || height <= 0 ||
      std::uint64_t(width) * std::uint64_t(height) > kMaxPixels) {
    tjDestroy(d);
    return Error("not a JPEG picture");
  }
  Image out;
  out.width = std::uint32_t(width);
  out.height = std::uint32_t(height);
  out.rgb.assign(std::size_t(width) * std::size_t(height) * 3, '\0');
  // The 0 after the width is the row pitch; it asks for rows without padding, as Image stores
  // them.
  const int bad = tjDecompress2(d, src, size, reinterpret_cast<unsigned char*>(out.rgb.data()), width, 0, height,
                                TJPF_RGB, TJFLAG_FASTDCT);
  // The error text belongs to the handle and must be read before tjDestroy.
  const std::string why = bad ? tjGetErrorStr2(d) : "";
  tjDestroy(d);
  if (bad) return Error("the JPEG picture is damaged: " + why);
  return out;
}

Result<std::string> encode_jpeg(const Image& image, int quality) {
  // The library reads through a bare pointer, so a buffer shorter than the stated size must be
  // refused here; a longer one is accepted.
  if (image.width == 0 || image.height == 0 || image.rgb.size() < std::size_t(image.width) * image.height * 3) {
    return Error("could not make a JPEG: the picture is empty");
  }
  tjhandle tj = tjInitCompress();
  if (!tj) return Error("could not make a JPEG");
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With `out` null the library allocates the result itself. It is copied into `bytes` below and
  // then given back with tjFree, on failure too.
  const int failed = tjCompress2(tj, reinterpret_cast<const unsigned char*>(image.rgb.data()), int(image.width), 0,
                                 int(image.height), TJPF_RGB, &out, &size, TJSAMP_420, std::clamp(quality, 1, 100),
                                 TJFLAG_FASTDCT);
  std::string bytes;
  if (!failed) bytes.assign(reinterpret_cast<const char*>(out), size);
  const std::string why = failed ? tjGetErrorStr2(tj) : "";
  tjFree(out);
  tjDestroy(tj);
  if (failed) return Error("could not make a JPEG: " + why);
  return bytes;
}

Image scale(const Image& image, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  if (width == image.width && height == image.height) return image;
  Image out;
  out.width = width;
  out.height = height;
  out.rgb.assign(std::size_t(width) * height * 3, '\0');
  // A source without pixels gives a black picture of the requested size.
  if (image.width == 0 || image.height == 0) return out;
  const auto* src = reinterpret_cast<const std::uint8_t*>(image.rgb.data());
  auto* dst = reinterpret_cast<std::uint8_t*>(out.rgb.data());
  // The source span of each output column: [first, last).
  std::vector<std::uint32_t> col_first(width), col_last(width);
  for (std::uint32_t x = 0; x < width; ++x) {
    // Going from 5 columns to 2 gives the spans [0, 2) and [2, 5). When growing, a span could be
    // empty, so its end is pushed to at least one past its start: 2 columns to 4 read source
    // columns 0, 0, 1, 1.
    col_first[x] = std::uint32_t(std::uint64_t(x) * image.width / width);
    col_last[x] = std::max(col_first[x] + 1, std::uint32_t(std::uint64_t(x + 1) * image.width / width));
  }
  // Totals for one output row, three per pixel, cleared before each row.
  std::vector<std::uint32_t> sums(std::size_t(width) * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto row_first = std::uint32_t(std::uint64_t(y) * image.height / height);
    const std::uint32_t row_last =
        std::max(row_first + 1, std::uint32_t(std::uint64_t(y + 1) * image.height / height));
    std::fill(sums.begin(), sums.end(), 0U);
    for (std::uint32_t sy = row_first; sy < row_last; ++sy) {
      const std::uint8_t* row = src + std::size_t(sy) * image.width * 3;
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint32_t r = 0, g = 0, b = 0;
        for (std::uint32_t sx = col_first[x]; sx < col_last[x]; ++sx) {
          r += row[sx * 3];
          g += row[sx * 3 + 1];
          b += row[sx * 3 + 2];
        }
        sums[x * 3] += r;
        sums[x * 3 + 1] += g;
        sums[x * 3 + 2] += b;
      }
    }
    std::uint8_t* line = dst + std::size_t(y) * width * 3;
    for (std::uint32_t x = 0; x < width; ++x) {
      // Adding half of n rounds to the nearest value: a total of 10 over 4 pixels gives 12 / 4 =
      // 3.
      const std::uint32_t n = (row_last - row_first) * (col_last[x] - col_first[x]);
      for (int c = 0; c < 3; ++c) line[x * 3 + c] = std::uint8_t((sums[x * 3 + c] + n / 2) / n);
    }
  }
  return out;
}

Image crop(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  Image out;
  // This must come before the subtractions below, which would wrap for a start outside the image.
  // At x 90 of 100 a width of 20 becomes 10.
  if (x >= image.width || y >= image.height) return out;
  width = std::min(width, image.width - x);
  height = std::min(height, image.height - y);
  if (width == 0 || height == 0) return out;
  out.width = width;
  out.height = height;
  out.rgb.resize(std::size_t(width) * height * 3);
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::size_t from = (std::size_t(y + row) * image.width + x) * 3;
    std::copy_n(image.rgb.data() + from, std::size_t(width) * 3, out.rgb.data() + std::size_t(row) * width * 3);
  }
  return out;
}

std::optional<Size> jpeg_size(std::string_view b) {
  if (b.size() < 4 || std::uint8_t(b[0]) != 0xFF || std::uint8_t(b[1]) != 0xD8) return std::nullopt;
  std::size_t at = 2;
  // A frame header is read up to byte `at + 8`, which this bound keeps inside the data. Every pass
  // moves `at` forward, so the loop ends.
  while (at + 9 < b.size()) {
    if (std::uint8_t(b[at]) != 0xFF) {
      ++at;
      continue;
    }
    const std::uint8_t marker = std::uint8_t(b[at + 1]);
    if (marker == 0xFF) {  // a fill byte before the marker
      ++at;
      continue;
    }
    // C4, C8 and CC lie in the same range but do not start a frame.
    const bool sof = (marker & 0xF0) == 0xC0 && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    // The segment stores the height before the width.
    if (sof) return Size{std::uint16_t(be16(b, at + 7)), std::uint16_t(be16(b, at + 5))};
    // The length counts its own two bytes but not the two of the marker: a length of 16 moves on
    // by 18.
    at += 2 + be16(b, at + 2);
  }
  return std::nullopt;
}

}  // namespace pixels
