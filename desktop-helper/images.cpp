/*
 * Decodes PNG, JPEG and ICNS bytes into one in-memory picture form, crops and scales it with
 * cairo, and encodes it as PNG, JPEG, ICO or ICNS. A pixel is a 32-bit word with alpha in the top
 * byte and colours premultiplied by it; the decoders and render() produce that form, and the
 * encoders convert it to what their format stores. load() feeds decode(), while write() picks an
 * encoder and passes its bytes to write_atomically(). Failures come back as an empty optional or
 * as false.
 */
#include "desktop-helper/images.h"

#include <fcntl.h>
#include <png.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "desktop-helper/platform/linux/cairo_lib.h"

namespace images {
namespace {

// The margin on each side as a share of the width: a 1024 wide picture gets 100 pixels, leaving a
// shape 824 wide.
constexpr double kSquircleInset = 25.0 / 256.0;

// The stride is in bytes and a pixel takes four of them, so the offset is summed in bytes before
// the cast. Coordinates are not checked.
std::uint32_t& word(Picture& p, int x, int y) {
  return *reinterpret_cast<std::uint32_t*>(p.pixels.data() + std::size_t(y) * std::size_t(p.stride) + std::size_t(x) * 4);
}
std::uint32_t word(const Picture& p, int x, int y) {
  return *reinterpret_cast<const std::uint32_t*>(p.pixels.data() + std::size_t(y) * std::size_t(p.stride) +
                                                 std::size_t(x) * 4);
}

Picture blank(int w, int h) {
  Picture p;
  p.w = w;
  p.h = h;
  // cairo refuses a buffer whose stride does not suit it, so the stride is asked for rather than
  // computed as w * 4. The zeroed pixels are fully transparent.
  p.stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, w);
  p.pixels.assign(std::size_t(p.stride) * std::size_t(h), 0);
  return p;
}

struct PngRead {
  std::string_view data;
  std::size_t at = 0;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* in = static_cast<PngRead*>(png_get_io_ptr(png));
  // png_error does not return: it jumps back to the setjmp of decode_png(), so truncated data
  // never reaches the copy.
  if (in->at + n > in->data.size()) png_error(png, "short");
  std::memcpy(out, in->data.data() + in->at, n);
  in->at += n;
}

std::optional<Picture> decode_png(std::string_view bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  PngRead in{bytes, 0};
  Picture out;
  std::vector<png_bytep> rows;
  std::vector<std::uint8_t> rgba;
  // Entered a second time when libpng reports an error anywhere below. The picture and both
  // vectors are declared above this point, so the jump back skips none of their destructors.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &in, png_read_bytes);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (w == 0 || h == 0 || w > 32768 || h > 32768) png_error(png, "size");
  // These transforms bring each PNG kind to four 8-bit channels: palettes, low-depth grays and
  // transparency chunks are expanded, 16-bit samples cut to 8, gray spread to RGB, and a missing
  // alpha filled with 255. The row size of w * 4 below depends on it.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  rgba.resize(std::size_t(w) * h * 4);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = rgba.data() + std::size_t(y) * w * 4;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  out = blank(int(w), int(h));
  for (png_uint_32 y = 0; y < h; ++y) {
    for (png_uint_32 x = 0; x < w; ++x) {
      const std::uint8_t* s = rows[y] + std::size_t(x) * 4;
      const unsigned a = s[3];
      // Premultiplies with rounding: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100.
      auto pre = [a](unsigned c) { return (c * a + 127) / 255; };
      word(out, int(x), int(y)) = (a << 24) | (pre(s[0]) << 16) | (pre(s[1]) << 8) | pre(s[2]);
    }
  }
  return out;
}

std::optional<Picture> decode_jpeg(std::string_view bytes) {
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
  if (!tj) return std::nullopt;
  int w = 0, h = 0, sub = 0, space = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // The size is checked before blank() allocates for it, as the header can claim far more pixels
  // than the data holds.
  if (tjDecompressHeader3(tj.get(), data, (unsigned long)bytes.size(), &w, &h, &sub, &space) != 0 || w <= 0 ||
      h <= 0 || w > 32768 || h > 32768) {
    return std::nullopt;
  }
  Picture out = blank(w, h);
  if (tjDecompress2(tj.get(), data, (unsigned long)bytes.size(), out.pixels.data(), w, out.stride, h, TJPF_BGRA, 0) !=
      0) {
    return std::nullopt;
  }
  for (int y = 0; y < h; ++y) {
    // JPEG carries no alpha, and at 255 a premultiplied colour equals the plain one, so the colour
    // bytes need no change.
    for (int x = 0; x < w; ++x) word(out, x, y) |= 0xff000000u;
  }
  out.opaque = true;
  return out;
}

// The surface borrows the picture's pixels without copying them, so the picture must outlive it
// and its vector must not be resized meanwhile. The const_cast is there because cairo takes a
// mutable pointer; render() only reads through the surface it makes of its source.
cairo_surface_t* surface_of(const Picture& p) {
  return cairo_image_surface_create_for_data(const_cast<std::uint8_t*>(p.pixels.data()), CAIRO_FORMAT_ARGB32, p.w,
                                             p.h, p.stride);
}

// Traces a superellipse as 256 straight segments. Raising the cosine and sine to 0.4 pushes the
// curve toward the corners: at 45 degrees a point lies at about 0.87 of the half width, where an
// ellipse has 0.71. The sign is put back by hand because the power is taken of the absolute value.
void squircle_path(cairo_t* cr, double x, double y, double w, double h) {
  const double a = w / 2, b = h / 2, mx = x + a, my = y + b;
  for (int k = 0; k < 256; ++k) {
    const double t = k * 2 * M_PI / 256;
    const double c = std::cos(t), s = std::sin(t);
    const double px = mx + a * (c < 0 ? -1 : c > 0 ? 1 : 0) * std::pow(std::abs(c), 0.4);
    const double py = my + b * (s < 0 ? -1 : s > 0 ? 1 : 0) * std::pow(std::abs(s), 0.4);
    if (k == 0) cairo_move_to(cr, px, py); else cairo_line_to(cr, px, py);
  }
  cairo_close_path(cr);
}

void png_write_bytes(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
// libpng would fall back to its own flush for a null callback, and that one treats the io pointer
// as a FILE, while here it is a std::string.
void png_flush_nothing(png_structp) {}

// ICO fields are little-endian, and ICNS lengths, written by put_be32(), are big-endian: 1032
// comes out there as 00 00 04 08.
void put_le16(std::string& s, unsigned v) {
  s.push_back(char(v & 0xff));
  s.push_back(char((v >> 8) & 0xff));
}
void put_le32(std::string& s, std::uint32_t v) {
  put_le16(s, v & 0xffff);
  put_le16(s, v >> 16);
}
void put_be32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(char((v >> shift) & 0xff));
}

}  // namespace

// Goes by the leading bytes and never by a file name. Data of any other kind gives nothing.
std::optional<Picture> decode(std::string_view bytes) {
  if (bytes.size() >= 16 && bytes.substr(0, 4) == "icns") {
    // The largest PNG element.
    std::optional<Picture> best;
    // Skips the four letters and the total length, which is not consulted; the walk is bounded by
    // the actual size of the data.
    std::size_t at = 8;
    while (at + 8 <= bytes.size()) {
      const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at + 4);
      const std::size_t length = (std::size_t(b[0]) << 24) | (std::size_t(b[1]) << 16) | (std::size_t(b[2]) << 8) | b[3];
      // An element's length counts its own 8-byte header. A smaller one would make the subtraction
      // below wrap around, and zero would keep the loop in place.
      if (length < 8 || at + length > bytes.size()) break;
      std::string_view element = bytes.substr(at + 8, length - 8);
      if (element.size() >= 8 && std::memcmp(element.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        std::optional<Picture> p = decode_png(element);
        // An element that fails to decode is passed over, and of two equally wide ones the first
        // stays.
        if (p && (!best || p->w > best->w)) best = std::move(p);
      }
      at += length;
    }
    return best;
  }
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return decode_png(bytes);
  if (bytes.size() >= 3 && std::memcmp(bytes.data(), "\xff\xd8\xff", 3) == 0) return decode_jpeg(bytes);
  return std::nullopt;
}

std::optional<Picture> load(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  return decode(bytes.str());
}

// Finds the largest centred part of a w by h picture with the aspect ratio a. For 1600 by 900 and
// a = 1 the width is cut to 900, starting at (1600 - 900) / 2 = 350; a picture too tall for the
// ratio loses height in the same way.
Crop center_crop(double w, double h, double a) {
  auto round = [](double v) { return long(std::lround(v)); };
  if (a < w / h) {
    const long cw = round(a * h);
    return {round((w - double(cw)) * 0.5), 0, cw, long(h)};
  }
  const long ch = round(w / a);
  return {0, round((h - double(ch)) * 0.5), long(w), ch};
}

// Fills a w by h picture from the centre of the source, cropping rather than stretching when the
// shapes differ. The squircle is set as a clip before the image is drawn, so only the image is cut
// to it.
std::optional<Picture> render(const Picture& source, int w, int h, bool squircle, bool opaque) {
  if (w < 1 || h < 1 || source.w < 1 || source.h < 1) return std::nullopt;
  Picture out = blank(w, h);
  cairo_surface_t* target = surface_of(out);
  cairo_t* cr = cairo_create(target);
  // Painted before the clip is set, so with an opaque squircle the margin outside the shape is
  // white too.
  if (opaque) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
  }
  double tx = 0, ty = 0, tw = w, th = h;
  if (squircle) {
    const double inset = w * kSquircleInset;
    tx = inset;
    ty = inset;
    tw = w - 2 * inset;
    th = h - 2 * inset;
    squircle_path(cr, tx, ty, tw, th);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr);
  }
  const Crop crop = center_crop(source.w, source.h, double(w) / double(h));
  cairo_surface_t* whole = surface_of(source);
  // The crop as a surface of its own: the filter never reaches past it, so
  // nothing cut off bleeds in at the edges.
  cairo_surface_t* from =
      cairo_surface_create_for_rectangle(whole, double(crop.x), double(crop.y), double(crop.w), double(crop.h));
  cairo_translate(cr, tx, ty);
  // Drawing below is in crop pixels: a crop 1000 wide for a target 500 wide gives a scale of 0.5.
  // The translation comes first, so the margin is not scaled.
  cairo_scale(cr, tw / double(crop.w), th / double(crop.h));
  cairo_set_source_surface(cr, from, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
  // Samples past the border repeat the edge pixel; without this they would be transparent and the
  // picture's rim would fade.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_rectangle(cr, 0, 0, double(crop.w), double(crop.h));
  cairo_fill(cr);
  // An error sticks to a cairo context, so this one check covers the drawing calls above. It has
  // to be read before the context is destroyed.
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  // The pixels in `out` may be read directly only after the flush, and the surfaces go before the
  // pictures they borrow from.
  cairo_surface_flush(target);
  cairo_surface_destroy(target);
  cairo_surface_destroy(from);
  cairo_surface_destroy(whole);
  if (!ok) return std::nullopt;
  out.opaque = opaque;
  if (opaque) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) word(out, x, y) |= 0xff000000u;
    }
  }
  return out;
}

std::optional<std::string> png(const Picture& p) {
  if (p.w < 1 || p.h < 1) return std::nullopt;
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  // An opaque picture is stored as RGB without an alpha channel, which `row`, the header and the
  // pixel loop all have to agree on.
  const int channels = p.opaque ? 3 : 4;
  std::vector<std::uint8_t> row(std::size_t(p.w) * std::size_t(channels));
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return std::nullopt;
  }
  png_set_write_fn(png, &out, png_write_bytes, png_flush_nothing);
  png_set_IHDR(png, info, png_uint_32(p.w), png_uint_32(p.h), 8, p.opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      const std::uint32_t v = word(p, x, y);
      const unsigned a = v >> 24;
      unsigned r = (v >> 16) & 0xff, g = (v >> 8) & 0xff, b = v & 0xff;
      // PNG stores plain colours, so the premultiplication is undone: 100 at alpha 128 gives
      // (25500 + 64) / 128 = 199. Alpha 0 is left out to avoid dividing by zero, and min() holds a
      // colour larger than its alpha at 255.
      if (!p.opaque && a != 0 && a != 255) {
        r = std::min(255u, (r * 255 + a / 2) / a);
        g = std::min(255u, (g * 255 + a / 2) / a);
        b = std::min(255u, (b * 255 + a / 2) / a);
      }
      std::uint8_t* d = row.data() + std::size_t(x) * std::size_t(channels);
      d[0] = std::uint8_t(r);
      d[1] = std::uint8_t(g);
      d[2] = std::uint8_t(b);
      if (!p.opaque) d[3] = std::uint8_t(a);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::optional<std::string> jpeg(const Picture& p, int quality) {
  if (p.w < 1 || p.h < 1) return std::nullopt;
  // JPEG has no alpha: the picture over white.
  std::vector<std::uint8_t> flat(p.pixels);
  for (std::size_t i = 0; i + 3 < flat.size(); i += 4) {
    const unsigned a = flat[i + 3];
    // Premultiplied colours already hold their share, so only the white showing through is added:
    // 100 at alpha 128 becomes 100 + 127 = 227. Row padding is run through as well, without effect
    // on the image.
    for (int c = 0; c < 3; ++c) flat[i + std::size_t(c)] = std::uint8_t(flat[i + std::size_t(c)] + (255 - a));
  }
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), tjDestroy);
  if (!tj) return std::nullopt;
  // Starting from null lets turbojpeg allocate the output, which must go back through tjFree on
  // both paths.
  unsigned char* data = nullptr;
  unsigned long size = 0;
  if (tjCompress2(tj.get(), flat.data(), p.w, p.stride, p.h, TJPF_BGRX, &data, &size, TJSAMP_420, quality, 0) != 0) {
    tjFree(data);
    return std::nullopt;
  }
  std::string out(reinterpret_cast<const char*>(data), size);
  tjFree(data);
  return out;
}

// Writes the header, one 16-byte directory entry for each picture, then the pictures as PNG data
// in the same order. One that cannot be encoded fails the whole icon.
std::optional<std::string> ico(const std::vector<Picture>& pictures) {
  if (pictures.empty() || pictures.size() > 0xffff) return std::nullopt;
  std::vector<std::string> encoded;
  for (const Picture& p : pictures) {
    std::optional<std::string> data = png(p);
    if (!data) return std::nullopt;
    encoded.push_back(std::move(*data));
  }
  std::string out;
  put_le16(out, 0);
  put_le16(out, 1);  // an icon
  put_le16(out, unsigned(pictures.size()));
  // The first image starts behind the header and the directory: with three pictures at 6 + 48 =
  // 54. Each entry then moves the offset on by its own data size.
  std::uint32_t offset = std::uint32_t(6 + 16 * pictures.size());
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    // A side of 256 or more is written as 0.
    out.push_back(char(pictures[i].w >= 256 ? 0 : pictures[i].w));
    out.push_back(char(pictures[i].h >= 256 ? 0 : pictures[i].h));
    out.push_back(0);  // no palette
    out.push_back(0);
    put_le16(out, 1);   // planes
    put_le16(out, 32);  // bits per pixel
    put_le32(out, std::uint32_t(encoded[i].size()));
    put_le32(out, offset);
    offset += std::uint32_t(encoded[i].size());
  }
  for (const std::string& e : encoded) out += e;
  return out;
}

const std::vector<IconEntry>& iconset() {
  static const std::vector<IconEntry> entries = [] {
    struct Size {
      int s;
      const char* one;
      const char* two;
    };
    const Size sizes[] = {{16, "icp4", "ic11"}, {32, "icp5", "ic12"}, {128, "ic07", "ic13"},
                          {256, "ic08", "ic14"}, {512, "ic09", "ic10"}};
    std::vector<IconEntry> out;
    for (const Size& z : sizes) {
      const std::string base = "icon_" + std::to_string(z.s) + "x" + std::to_string(z.s);
      out.push_back({base + ".png", z.s, z.one});
      out.push_back({base + "@2x.png", 2 * z.s, z.two});
    }
    return out;
  }();
  return entries;
}

// Fills each entry of iconset() from the given picture of exactly that width, or else from the
// widest one scaled to a square.
std::optional<std::string> icns(const std::vector<Picture>& pictures) {
  if (pictures.empty()) return std::nullopt;
  const Picture* widest = &pictures.front();
  for (const Picture& p : pictures) {
    if (p.w > widest->w) widest = &p;
  }
  std::string body;
  // A size stands in the set twice (32 as 32 and as 16@2x, 256 and 512 the
  // same): each is encoded once.
  std::vector<std::pair<int, std::string>> encoded;
  for (const IconEntry& entry : iconset()) {
    // Looked up by pixel size alone: 32 was encoded for 16@2x, so the plain 32 entry copies those
    // bytes under its own type.
    const auto done = std::find_if(encoded.begin(), encoded.end(), [&](const auto& e) { return e.first == entry.pixels; });
    if (done != encoded.end()) {
      body.append(entry.type, 4);
      put_be32(body, std::uint32_t(8 + done->second.size()));
      body += done->second;
      continue;
    }
    const Picture* given = nullptr;
    for (const Picture& p : pictures) {
      if (p.w == entry.pixels) {
        given = &p;
        break;
      }
    }
    std::optional<Picture> drawn;
    if (!given) {
      drawn = render(*widest, entry.pixels, entry.pixels, false, false);
      if (!drawn) return std::nullopt;
      given = &*drawn;
    }
    std::optional<std::string> data = png(*given);
    if (!data) return std::nullopt;
    body.append(entry.type, 4);
    // The length includes the 8 bytes of type and length, as decode() and icns_types() expect when
    // they step to the next element.
    put_be32(body, std::uint32_t(8 + data->size()));
    body += *data;
    encoded.emplace_back(entry.pixels, std::move(*data));
  }
  std::string out = "icns";
  put_be32(out, std::uint32_t(8 + body.size()));
  return out + body;
}

// Lists element types in file order without decoding anything. An element whose length runs past
// the end is still listed, and then ends the walk.
std::vector<std::string> icns_types(std::string_view data) {
  std::vector<std::string> out;
  if (data.size() < 16 || data.substr(0, 4) != "icns") return out;
  std::size_t at = 8;
  while (at + 8 <= data.size()) {
    const auto* b = reinterpret_cast<const unsigned char*>(data.data() + at + 4);
    const std::uint32_t length = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    if (length < 8) break;
    out.emplace_back(data.substr(at, 4));
    at += length;
  }
  return out;
}

// Writes a temporary file beside the target and renames it over, so a reader sees either the old
// content or the whole new one. Sharing the folder keeps both on one file system, which rename
// needs. The pid in the name keeps separate processes apart, not two threads writing the same
// path.
bool write_atomically(const std::string& path, std::string_view data, int mode) {
  const std::string temp = path + ".tmp-" + std::to_string(::getpid());
  ::unlink(temp.c_str());  // one left by an earlier run of this pid
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (done < data.size()) {
    // write() may take only part of the data, so the loop goes on from `done`; an interrupted call
    // is simply repeated.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += std::size_t(n);
  }
  // close() stands first so that it runs even after a failed write; its own error counts too, as
  // some file systems report a failed write only there.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// ICO and ICNS take the whole list, the others only its first picture. A format name not listed
// here is written as PNG.
bool write(const std::vector<Picture>& pictures, const std::string& path, std::string_view format) {
  if (pictures.empty()) return false;
  std::optional<std::string> data;
  if (format == "icns") {
    data = icns(pictures);
  } else if (format == "ico") {
    data = ico(pictures);
  } else if (format == "jpeg") {
    data = jpeg(pictures.front(), 90);
  } else {
    data = png(pictures.front());
  }
  return data && write_atomically(path, *data);
}

}  // namespace images
