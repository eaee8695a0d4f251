// Pictures in memory: PNG in, scaled and cut, JPEG out, and a JPEG's size
// read from its header.
#include <png.h>

#include <gtest/gtest.h>

#include "core/pixels/pixels.h"

namespace {

// A PNG of `format` (libpng's simplified formats) from raw rows.
std::string png_of(std::uint32_t w, std::uint32_t h, std::uint32_t format, const std::string& raw) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = format;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, raw.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, raw.data(), 0, nullptr));
  out.resize(size);
  return out;
}

std::uint8_t at(const pixels::Image& image, std::uint32_t x, std::uint32_t y, int c) {
  return std::uint8_t(image.rgb[(std::size_t(y) * image.width + x) * 3 + c]);
}

TEST(device_tools_pixels, PngOfAnyKindComesOutAsRgb) {
  // Grey with alpha: the alpha is dropped, the grey spread to three channels.
  const std::string ga = {char(10), char(255), char(200), char(0)};
  Result<pixels::Image> grey = pixels::decode_png(png_of(2, 1, PNG_FORMAT_GA, ga));
  ASSERT_TRUE(grey) << grey.error().text();
  EXPECT_EQ(grey->width, 2U);
  EXPECT_EQ(grey->rgb.size(), 6U);
  EXPECT_EQ(at(*grey, 0, 0, 1), 10);
  EXPECT_FALSE(pixels::decode_png("not a png at all"));
  std::string cut = png_of(4, 4, PNG_FORMAT_RGB, std::string(48, char(7)));
  cut.resize(cut.size() - 20);
  EXPECT_FALSE(pixels::decode_png(cut));
}

TEST(device_tools_pixels, ShrinkingAveragesAndCropClips) {
  // 4 × 2: left half black, right half white; halved it is one black and
  // one white pixel, at a third the nearest copy is kept.
  std::string raw;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) raw += std::string(3, x < 2 ? char(0) : char(255));
  const pixels::Image image{4, 2, raw};
  const pixels::Image half = pixels::scale(image, 2, 1);
  ASSERT_EQ(half.rgb.size(), 6U);
  EXPECT_EQ(at(half, 0, 0, 0), 0);
  EXPECT_EQ(at(half, 1, 0, 2), 255);
  const pixels::Image one = pixels::scale(image, 1, 1);
  EXPECT_EQ(at(one, 0, 0, 0), 128);  // (0+0+255+255)*2 / 8, rounded
  const pixels::Image grown = pixels::scale(image, 8, 4);
  EXPECT_EQ(grown.rgb.size(), 8U * 4 * 3);
  EXPECT_EQ(at(grown, 7, 3, 0), 255);

  const pixels::Image right = pixels::crop(image, 3, 1, 10, 10);
  EXPECT_EQ(right.width, 1U);
  EXPECT_EQ(right.height, 1U);
  EXPECT_EQ(at(right, 0, 0, 0), 255);
  EXPECT_EQ(pixels::crop(image, 4, 0, 1, 1).width, 0U);
}

TEST(device_tools_pixels, JpegRoundTripAndItsHeaderSize) {
  const pixels::Image image{301, 17, std::string(301 * 17 * 3, char(90))};
  Result<std::string> jpeg = pixels::encode_jpeg(image, 70);
  ASSERT_TRUE(jpeg) << jpeg.error().text();
  EXPECT_EQ(pixels::jpeg_size(*jpeg), (pixels::Size{301, 17}));
  Result<pixels::Image> back = pixels::decode_jpeg(*jpeg);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 301U);
  EXPECT_NEAR(at(*back, 150, 8, 1), 90, 3);
  EXPECT_FALSE(pixels::encode_jpeg(pixels::Image{}, 70));

  // Fill bytes before a marker are skipped; a file cut before its frame
  // header, or bytes that are no JPEG, have no size.
  std::string filled = jpeg->substr(0, 2) + "\xFF" + jpeg->substr(2);
  EXPECT_EQ(pixels::jpeg_size(filled), (pixels::Size{301, 17}));
  EXPECT_EQ(pixels::jpeg_size(jpeg->substr(0, 12)), std::nullopt);
  EXPECT_EQ(pixels::jpeg_size("\x89PNG\r\n\x1a\n0000000000"), std::nullopt);
}

}  // namespace
