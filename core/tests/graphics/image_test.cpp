// Image bytes: the header probe over every prefix of each format, the
// encoding names, Base64, cell links and the image escape.
#include "core/graphics/image.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using graphics::ImageEncoding;
using graphics::ImageKind;

std::string le(std::uint32_t v, int n) {
  std::string out;
  // Writes the lowest byte first and only n bytes, dropping higher ones: le(54, 4) gives 36 00 00
  // 00.
  for (int i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
  return out;
}
std::string be(std::uint32_t v, int n) {
  std::string out;
  for (int i = n - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i) & 0xFF);
  return out;
}

std::string png(std::uint32_t w, std::uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + be(13, 4) + "IHDR" + be(w, 4) + be(h, 4) + std::string("\x08\x06\0\0\0", 5) +
         "crc!";
}
std::string gif(std::uint16_t w, std::uint16_t h) { return "GIF89a" + le(w, 2) + le(h, 2) + std::string("\xf7\0\0", 3); }
std::string bmp(std::int32_t w, std::int32_t h) {
  // A BMP stores signed sides, and a negative height means that the rows run from top to bottom.
  // The casts keep the sign's bits.
  return "BM" + le(0, 4) + le(0, 4) + le(54, 4) + le(40, 4) + le(static_cast<std::uint32_t>(w), 4) +
         le(static_cast<std::uint32_t>(h), 4) + le(1, 2) + le(24, 2);
}
std::string riff(const std::string& chunk) { return "RIFF" + le(100, 4) + "WEBP" + chunk; }
std::string webp_extended(std::uint32_t w, std::uint32_t h) {
  // This form stores each side less one in three bytes, so a width of 1000 is written as 999.
  return riff("VP8X" + le(10, 4) + le(0, 4) + le(w - 1, 3) + le(h - 1, 3));
}
std::string webp_lossless(std::uint32_t w, std::uint32_t h) {
  // Both sides, each less one, share 32 bits: the width takes the low 14, the height the next 14.
  // For 300x200 that is 299 | 199 << 14.
  return riff("VP8L" + le(10, 4) + "\x2f" + le((w - 1) | (h - 1) << 14, 4));
}
std::string webp_lossy(std::uint16_t w, std::uint16_t h) {
  return riff("VP8 " + le(10, 4) + std::string("\0\0\0\x9d\x01\x2a", 6) + le(w, 2) + le(h, 2));
}
std::string jpeg(std::uint16_t w, std::uint16_t h) {
  // Puts a segment of 16 bytes, its two length bytes included, and two fill bytes FF before the
  // frame header. The probe must skip both to find the sides, where the height comes first.
  return std::string("\xff\xd8", 2) + "\xff\xe0" + be(16, 2) + std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14) +
         "\xff\xff" + "\xff\xc0" + be(17, 2) + "\x08" + be(h, 2) + be(w, 2) + "\x03";
}

struct Sample {
  const char* what;
  std::string bytes;
  ImageKind kind;
  std::uint32_t width, height;
  std::size_t needs;  // the shortest prefix that gives the size
};

TEST(ProbeImage, EveryPrefixGivesTheSizeOrNothingAndReadsOnlyItsBytes) {
  // `needs` is where the last byte of the sides ends. For PNG that is 8 signature bytes, 4 for the
  // length, 4 for the name and 8 for the sides, 24 in all. The BMP height of -30 must read as 30.
  const std::vector<Sample> samples = {
      {"png", png(640, 480), ImageKind::Png, 640, 480, 24},
      {"gif", gif(32, 16), ImageKind::Gif, 32, 16, 10},
      {"bmp", bmp(20, -30), ImageKind::Bmp, 20, 30, 26},
      {"webp extended", webp_extended(1000, 10000), ImageKind::Webp, 1000, 10000, 30},
      {"webp lossless", webp_lossless(300, 200), ImageKind::Webp, 300, 200, 25},
      {"webp lossy", webp_lossy(64, 48), ImageKind::Webp, 64, 48, 30},
      {"jpeg", jpeg(120, 90), ImageKind::Jpeg, 120, 90, 31},
  };
  for (const Sample& s : samples) {
    for (std::size_t n = 0; n <= s.bytes.size(); ++n) {
      // A buffer of exactly n bytes, so a read past it is a read past memory.
      auto exact = std::make_unique<char[]>(n == 0 ? 1 : n);
      // The view must be made on this copy: s.bytes goes on after n, and its further bytes would
      // hide a read past the prefix.
      std::copy_n(s.bytes.data(), n, exact.get());
      auto got = graphics::probe_image(std::string_view(exact.get(), n));
      // One byte too few must give nothing, never a size put together from part of the bytes.
      if (n < s.needs) {
        EXPECT_FALSE(got) << s.what << " prefix " << n;
      } else {
        ASSERT_TRUE(got) << s.what << " prefix " << n;
        EXPECT_EQ((graphics::ProbedImage{{s.kind}, s.width, s.height}), *got) << s.what << " prefix " << n;
      }
    }
  }
}

TEST(ProbeImage, SidesOutsideOneToTenThousandAndBrokenHeadersGiveNothing) {
  // 10001 is one above the limit, while the samples above accept 10000. A negative BMP width is
  // refused although a negative height is not. The cut JPEG has 30 bytes, one short of the 31 that
  // it needs.
  const std::vector<std::pair<const char*, std::string>> none = {
      {"png 10001 wide", png(10001, 1)},
      {"png 0 wide", png(0, 5)},
      {"gif 0 high", gif(5, 0)},
      {"bmp of negative width", bmp(-4, 4)},
      {"jpeg without FF before its first marker", std::string("\xff\xd8\x00\xc0", 4) + std::string(20, '\x01')},
      {"jpeg cut in its frame header", jpeg(10, 10).substr(0, 30)},
      {"riff that is not webp", "RIFF" + le(1, 4) + "WAVEfmt " + std::string(20, '\0')},
      {"webp with another chunk", riff("ALPH" + std::string(20, '\0'))},
      {"text", "just some text named x.png"},
  };
  for (const auto& [what, bytes] : none) EXPECT_FALSE(graphics::probe_image(bytes)) << what;
}

TEST(ImageEncodingText, NamesAndTheirReading) {
  // Only the two raw forms carry their sides in the name, because raw pixels have no header to
  // read them from.
  const std::vector<std::pair<ImageEncoding, std::string>> forms = {
      {{ImageKind::Png}, "png"},   {{ImageKind::Jpeg}, "jpeg"}, {{ImageKind::Gif}, "gif"},
      {{ImageKind::Webp}, "webp"}, {{ImageKind::Bmp}, "bmp"},   {{ImageKind::Rgb, 10, 20}, "rgb10x20"},
      {{ImageKind::Rgba, 10, 20}, "rgba10x20"},
  };
  for (const auto& [encoding, text] : forms) {
    EXPECT_EQ(text, graphics::encoding_name(encoding));
    EXPECT_EQ(encoding, graphics::parse_encoding(text)) << text;
  }
  // Reading allows a plus that encoding_name does not write, so different texts can give the same
  // encoding.
  EXPECT_EQ((ImageEncoding{ImageKind::Rgba, 3, 4}), graphics::parse_encoding("rgba+3x+4"));
  // Sides must be present, unsigned and within 32 bits, which 4294967296 just misses. Case and
  // spaces count.
  for (const char* bad : {"rgba", "rgbx", "png ", "PNG", "rgb3x", "rgbx4", "rgb-3x4", "rgb4294967296x1", ""}) {
    EXPECT_FALSE(graphics::parse_encoding(bad)) << bad;
  }
}

TEST(Base64, StandardAlphabetWithPadding) {
  EXPECT_EQ("YWJj", graphics::base64("abc"));
  EXPECT_EQ("QQ==", graphics::base64("A"));
  EXPECT_EQ("", graphics::base64(""));
  EXPECT_EQ("bG9nby5wbmc=", graphics::base64("logo.png"));
  // These two bytes give both + and /, the characters in which the URL alphabet differs.
  EXPECT_EQ("+/8=", graphics::base64("\xfb\xff"));
}

TEST(CellLink, ReadsKeyRowAndBlockOrNothing) {
  EXPECT_EQ((graphics::CellLink{"0123456789abcdef", 2, 40, 10}),
            graphics::parse_cell_link("voro-img:0123456789abcdef/2/40x10"));
  EXPECT_EQ((graphics::CellLink{"a", 1, 2, 3}), graphics::parse_cell_link("voro-img:a/+1/+2x3"));
  // Only the form and the 16-bit range are checked. An empty key and a block of no rows are read
  // as they stand, so callers must be ready for them.
  EXPECT_EQ((graphics::CellLink{"", 0, 65535, 0}), graphics::parse_cell_link("voro-img:/0/65535x0"));
  // Fails on missing or extra fields, on 65536, which is one past 16 bits, and on a prefix in
  // capitals.
  for (const char* bad : {"voro-img:a/1", "voro-img:a/1/2", "voro-img:a/1/2x", "voro-img:a//2x3", "voro-img:a/1/2x3/4",
                          "voro-img:a/65536/2x3", "voro-img:a/-1/2x3", "https://x/a/1/2x3", "voro-img", "VORO-IMG:a/1/2x3"}) {
    EXPECT_FALSE(graphics::parse_cell_link(bad)) << bad;
  }
}

TEST(ImageSequence, PrefixNameFormatBase64AndTerminator) {
  const std::string got = graphics::image_sequence("a", {ImageKind::Png}, "abc");
  EXPECT_EQ("\x1b_Voro;img=a;f=png;YWJj\x1b\\", got);
  // The size is worked out from the number of raw bytes, before encoding, and has to match the
  // built text exactly.
  EXPECT_EQ(got.size(), graphics::image_sequence_size("a", {ImageKind::Png}, 3));
  const std::string raw = graphics::image_sequence("k", {ImageKind::Rgb, 2, 1}, "123456a");
  EXPECT_EQ("\x1b_Voro;img=k;f=rgb2x1;MTIzNDU2YQ==\x1b\\", raw);
  // Seven bytes fill three Base64 groups, 12 characters with padding. A 2x1 RGB image has only six
  // bytes, so the builder does not compare the data with the sides.
  EXPECT_EQ(raw.size(), graphics::image_sequence_size("k", {ImageKind::Rgb, 2, 1}, 7));
}

}  // namespace
