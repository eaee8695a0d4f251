// Image export: crops, masks, opaque pictures and the ICO and ICNS files,
// through the helper's own writers and through `voro-ai image export`.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "desktop-helper/images.h"
#include "desktop-helper/tests/helper_run.h"

namespace {

using helper_test::Home;
using helper_test::Ran;
using nlohmann::json;

// A picture whose left sixth is red and the rest blue, fully opaque.
images::Picture striped(int w, int h) {
  images::Picture p;
  p.w = w;
  p.h = h;
  p.stride = w * 4;
  p.pixels.resize(std::size_t(p.stride) * std::size_t(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Whole-number division sets the stripe: 1536 gives 256 red columns, 8 gives 1. The top byte
      // of each value is alpha.
      const std::uint32_t v = x < w / 6 ? 0xffff0000u : 0xff0000ffu;
      std::memcpy(p.pixels.data() + std::size_t(y) * std::size_t(p.stride) + std::size_t(x) * 4, &v, 4);
    }
  }
  return p;
}

// Reads one pixel as alpha, red, green, blue from the highest byte down, in the machine's own byte
// order as striped() stores it. Neither coordinate is checked, so both must lie inside the
// picture.
std::uint32_t at(const images::Picture& p, int x, int y) {
  std::uint32_t v = 0;
  std::memcpy(&v, p.pixels.data() + std::size_t(y) * std::size_t(p.stride) + std::size_t(x) * 4, 4);
  return v;
}

// A file that cannot be opened reads as an empty string, so a test that indexes into the result
// should check its size first.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joins two bytes, low one first: 03 00 gives 3. Going through uint8_t keeps a byte above 0x7f
// from turning negative, and `at + 1` must still be inside the string.
unsigned le16(const std::string& s, std::size_t at) {
  return unsigned(std::uint8_t(s[at])) | (unsigned(std::uint8_t(s[at + 1])) << 8);
}

TEST(Images, CropsComeFromTheMiddleAndAreNeverStretched) {
  // The target is wider in shape than the source, so the full width stays and the height is cut:
  // 1536 / (1200 / 630) is 806.4, giving 806 rows, and (1024 - 806) / 2 puts the top at 109.
  images::Crop c = images::center_crop(1536, 1024, 1200.0 / 630.0);
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(c.y, 109);
  EXPECT_EQ(c.w, 1536);
  EXPECT_EQ(c.h, 806);
  std::optional<images::Picture> social = images::render(striped(1536, 1024), 1200, 630, false, true);
  ASSERT_TRUE(social);
  EXPECT_EQ(social->w, 1200);
  EXPECT_EQ(social->h, 630);
  // A square icon shows only the middle square: the red columns are cut off.
  std::optional<images::Picture> icon = images::render(striped(1536, 1024), 64, 64, false, false);
  ASSERT_TRUE(icon);
  // The middle square starts at (1536 - 1024) / 2 = 256, exactly where the red stripe of 1536 / 6
  // columns ends, so even column 0 must be pure blue. A crop one source pixel too far left would
  // let red in.
  for (int x = 0; x < 64; ++x) EXPECT_EQ(at(*icon, x, 32), 0xff0000ffu) << x;
  // A target with no width is refused rather than returned as an empty picture.
  EXPECT_FALSE(images::render(striped(10, 10), 0, 5, false, false));
}

TEST(Images, SquirclesHaveClearCornersAndOpaquePicturesNone) {
  std::optional<images::Picture> masked = images::render(striped(256, 256), 1024, 1024, true, false);
  ASSERT_TRUE(masked);
  // Shifting by 24 leaves only alpha: 0 near the corner, outside the squircle, and 255 in the
  // middle.
  EXPECT_EQ(at(*masked, 2, 2) >> 24, 0u);
  EXPECT_EQ(at(*masked, 512, 512) >> 24, 255u);
  std::optional<images::Picture> opaque = images::render(striped(256, 256), 180, 180, true, true);
  ASSERT_TRUE(opaque);
  // With both the mask and opacity asked for, the corner outside the squircle is filled with solid
  // white.
  EXPECT_EQ(at(*opaque, 0, 0), 0xffffffffu);
  std::optional<std::string> png = images::png(*opaque);
  ASSERT_TRUE(png);
  // Byte 25 of a PNG is its colour type: it follows the 8-byte signature, the chunk's length and
  // name (8), width and height (8) and the bit depth (1).
  EXPECT_EQ((*png)[25], 2);  // truecolour without alpha
  std::optional<images::Picture> back = images::decode(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->w, 180);
  EXPECT_EQ(back->h, 180);
  // Type 6 is truecolour with alpha, which the clear corners need.
  EXPECT_EQ((*images::png(*masked))[25], 6);
}

TEST(Images, IcoAndIcnsHoldEverySize) {
  std::vector<images::Picture> three;
  for (int s : {16, 32, 48}) three.push_back(*images::render(striped(64, 64), s, s, false, false));
  std::optional<std::string> ico = images::ico(three);
  ASSERT_TRUE(ico);
  // An ICO file opens with three 16-bit words: a reserved one, the type (1 for icons) and the
  // number of pictures.
  EXPECT_EQ(le16(*ico, 2), 1u);
  ASSERT_EQ(le16(*ico, 4), 3u);
  for (int i = 0; i < 3; ++i) {
    // Directory entries of 16 bytes follow the 6-byte header, each starting with the width in one
    // byte.
    EXPECT_EQ(std::uint8_t((*ico)[6 + 16 * i]), std::uint8_t(three[std::size_t(i)].w));
    // The picture's offset is a 32-bit number at byte 12 of its entry, read as two halves. For the
    // second picture the entry starts at 22, so the halves are at 34 and 36.
    const std::uint32_t offset = le16(*ico, 6 + 16 * i + 12) | (le16(*ico, 6 + 16 * i + 14) << 16);
    ASSERT_LT(offset, ico->size());
    // The slice runs to the end of the file instead of the picture's own length, so decoding must
    // cope with bytes that follow the picture.
    EXPECT_TRUE(images::decode(std::string_view(*ico).substr(offset)));
  }
  std::vector<images::Picture> seven;
  for (int s : {16, 32, 64, 128, 256, 512, 1024}) seven.push_back(*images::render(striped(64, 64), s, s, true, false));
  std::optional<std::string> icns = images::icns(seven);
  ASSERT_TRUE(icns);
  std::vector<std::string> types = images::icns_types(*icns);
  // Eight types come from seven pictures because some share a pixel size: ic08 and ic13 are both
  // 256 wide, ic09 and ic14 both 512.
  for (const char* want : {"ic07", "ic08", "ic09", "ic10", "ic11", "ic12", "ic13", "ic14"}) {
    EXPECT_NE(std::find(types.begin(), types.end(), want), types.end()) << want;
  }
  EXPECT_TRUE(images::icns_types("icns\0\0\0\x08").empty());
  // The entry claims a length of 2, less than the 8 bytes its own type and length take, so it must
  // not be listed. The explicit 16 keeps the zero bytes in the string.
  EXPECT_TRUE(images::icns_types(std::string("icnsXXXXabcd\0\0\0\x02", 16)).empty());
}

TEST(ImageExport, WritesAnIconSetAndASocialPictureAndListsThem) {
  Home home;
  const std::filesystem::path source = home.root() / "source.png";
  std::ofstream(source, std::ios::binary) << *images::png(striped(1536, 1024));
  // Nothing creates this folder beforehand, so the export has to make it.
  const std::filesystem::path out = home.root() / "out";
  // The last two writes, one without a path and one in a format that is not written, are expected
  // to be passed over: the exit code stays 0 and only the first three files are listed, in request
  // order.
  json request = {{"source", source.string()},
                  {"writes",
                   {{{"path", (out / "App.icns").string()}, {"format", "icns"}, {"mask", "squircle"},
                     {"sizes", {{16, 16}, {32, 32}, {64, 64}, {128, 128}, {256, 256}, {512, 512}, {1024, 1024}}}},
                    {{"path", (out / "favicon.ico").string()}, {"format", "ico"}, {"sizes", {{16, 16}, {32, 32}, {48, 48}}}},
                    {{"path", (out / "social.png").string()}, {"format", "png"}, {"opaque", true}, {"sizes", {{1200, 630}}}},
                    {{"format", "png"}},
                    {{"path", (out / "x.svg").string()}, {"format", "svg"}}}}};
  Ran ran = home.run({"image", "export"}, request.dump() + "\n");
  ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
  json line = json::parse(ran.out);
  EXPECT_EQ(line["t"], "exported");
  EXPECT_EQ(line["files"], json({(out / "App.icns").string(), (out / "favicon.ico").string(), (out / "social.png").string()}));
  std::vector<std::string> types = images::icns_types(read(out / "App.icns"));
  // One type is expected for each entry of the icon set, so a dropped or repeated entry shows in
  // the count.
  EXPECT_EQ(types.size(), images::iconset().size());
  EXPECT_NE(std::find(types.begin(), types.end(), "ic10"), types.end());
  EXPECT_EQ(le16(read(out / "favicon.ico"), 4), 3u);
  const std::string social = read(out / "social.png");
  ASSERT_GT(social.size(), 25u);
  EXPECT_EQ(social[25], 2);
  std::optional<images::Picture> back = images::decode(social);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->w, 1200);
  EXPECT_EQ(back->h, 630);
}

// Smaller sizes are drawn from larger ones already drawn: the pictures stay
// in the order asked for, and each is close to one drawn from the source.
TEST(ImageExport, SizesDrawnFromLargerOnesKeepTheirOrderAndLookAsDrawnFromTheSource) {
  Home home;
  const std::filesystem::path source = home.root() / "source.png";
  std::ofstream(source, std::ios::binary) << *images::png(striped(1536, 1024));
  const std::filesystem::path out = home.root() / "out";
  // Checks the exit code with EXPECT because ASSERT returns without a value, which a lambda
  // returning a picture does not allow.
  auto export_png = [&](const std::string& name, const json& sizes) {
    const json request = {{"source", source.string()},
                          {"writes", {{{"path", (out / name).string()}, {"format", "png"}, {"sizes", sizes}}}}};
    Ran ran = home.run({"image", "export"}, request.dump() + "\n");
    EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
    return images::decode(read(out / name));
  };
  // The smallest size comes first on purpose. The PNG must hold the first size asked for, so a
  // 1024-wide result would mean the drawing order had leaked into the output.
  std::optional<images::Picture> chained = export_png("chained.png", {{64, 64}, {128, 128}, {1024, 1024}});
  std::optional<images::Picture> direct = export_png("direct.png", {{64, 64}});
  ASSERT_TRUE(chained && direct);
  ASSERT_EQ(chained->w, 64);
  ASSERT_EQ(chained->h, 64);
  int most = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const std::uint32_t a = at(*chained, x, y), b = at(*direct, x, y);
      // Compares the four channels one byte at a time, alpha included, and keeps the largest
      // difference over the whole picture.
      for (int shift = 0; shift < 32; shift += 8) most = std::max(most, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    }
  }
  EXPECT_LE(most, 24) << "a channel differs by " << most;
}

TEST(ImageExport, BadRequestsUnreadableSourcesAndCutouts) {
  Home home;
  const std::filesystem::path source = home.root() / "s.png";
  std::ofstream(source, std::ios::binary) << *images::png(striped(8, 8));
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string message;
  };
  // Wrong arguments or a malformed request exit with 64; a well-formed request that cannot be
  // carried out exits with 1. The last case writes under /proc, where even root cannot create a
  // folder, so it fails whoever runs the tests.
  const Case cases[] = {
      {{"image"}, "", 64, "Uso: voro-ai image export"},
      {{"image", "import"}, "", 64, "Uso: voro-ai image export"},
      {{"image", "export"}, "{\"source\":1,\"writes\":[]}\n", 64, "Entrada inválida: esperava {source, writes}."},
      {{"image", "export"}, "{\"source\":\"a\",\"writes\":[1]}\n", 64, "Entrada inválida: esperava {source, writes}."},
      {{"image", "export"}, "{\"source\":\"/nope.png\",\"writes\":[]}\n", 1, "Não consegui ler a imagem /nope.png."},
      {{"image", "export"}, json({{"source", source.string()}, {"writes", json::array()}, {"cutout", true}}).dump() + "\n",
       1, "Não deu para separar o fundo desta imagem."},
      {{"image", "export"},
       json({{"source", source.string()}, {"writes", {{{"path", "/proc/nope/x.png"}, {"format", "png"}}}}}).dump() + "\n", 1,
       "Não consegui gravar /proc/nope/x.png."},
  };
  for (const Case& c : cases) {
    Ran ran = home.run(c.args, c.input);
    EXPECT_EQ(ran.code, c.code) << c.input;
    // The whole output is compared, so the error must be the only line printed.
    EXPECT_EQ(ran.out, "{\"t\":\"error\",\"message\":" + json(c.message).dump() + "}\n") << c.input;
  }
}

// Cairo is opened at the first drawing call, not at start: a file in its
// place that is not a library, or a library without Cairo's functions, ends
// the call with an error line naming the file instead of a crash.
TEST(ImageExport, ACairoThatCannotBeLoadedEndsTheCallNamingIt) {
  Home home;
  const std::filesystem::path source = home.root() / "s.png";
  std::ofstream(source, std::ios::binary) << *images::png(striped(64, 64));
  const json write = {{"path", (home.root() / "out.png").string()}, {"format", "png"}, {"sizes", {{32, 32}}}};
  const std::string request = json({{"source", source.string()}, {"writes", {write}}}).dump() + "\n";
  // Some real library that is not Cairo: libsamplerate, from where the
  // loader finds it.
  void* other = ::dlopen("libsamplerate.so.0", RTLD_NOW | RTLD_LOCAL);
  // The test stops here on a machine without this library.
  ASSERT_NE(other, nullptr);
  link_map* map = nullptr;
  ASSERT_EQ(::dlinfo(other, RTLD_DI_LINKMAP, &map), 0);
  // Copied into a string before the library is closed, since the link map belongs to the loader
  // and may go away with it.
  const std::string other_path = map->l_name;
  ::dlclose(other);
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> put;
    std::string message;  // its start: the loader's own words follow the file
  };
  // Carries the exact file name the loader searches for, so it is found in place of the real
  // Cairo.
  const std::filesystem::path fake = home.root() / "libs" / "libcairo.so.2";
  const Case cases[] = {
      {"not a library", [](const std::filesystem::path& at) { std::ofstream(at) << "not a library"; },
       "Não foi possível carregar a biblioteca libcairo.so.2: " + fake.string() + ": "},
      {"another library", [&](const std::filesystem::path& at) { std::filesystem::copy_file(other_path, at); },
       "Não foi possível carregar a biblioteca libcairo.so.2: falta a função cairo_arc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is rebuilt for each case because copy_file refuses to overwrite the file left by
    // the case before.
    std::filesystem::remove_all(fake.parent_path());
    std::filesystem::create_directories(fake.parent_path());
    c.put(fake);
    // The loader searches LD_LIBRARY_PATH before the system folders. It is set for the child
    // alone, so this process keeps its own libraries.
    Ran ran = home.run({"image", "export"}, request, {{"LD_LIBRARY_PATH", fake.parent_path().string()}});
    EXPECT_EQ(ran.code, 1) << ran.err;
    ASSERT_TRUE(ran.out.ends_with("\n")) << ran.out;
    const json line = json::parse(ran.out);
    EXPECT_EQ(line["t"], "error");
    EXPECT_TRUE(line["message"].get<std::string>().starts_with(c.message)) << ran.out;
  }
}

}  // namespace
