#include "core/qr.h"

#include <dlfcn.h>

#include <memory>

#include <qrencode.h>

namespace qr {
namespace {

constexpr int kQuiet = 2;
// No QR code holds more than 7089 bytes (digits only, version 40, level L).
constexpr std::size_t kMostBytes = 7089;

// libqrencode is opened the first time a code is drawn: the program starts
// for every command, hook and terminal holder, and only a few commands draw
// one, so linking it would make every start load it.
struct Library {
  QRcode* (*encode_string)(const char*, int, QRecLevel, QRencodeMode, int) = nullptr;
  QRcode* (*encode_data)(int, const unsigned char*, int, QRecLevel) = nullptr;
  void (*free_code)(QRcode*) = nullptr;
};

const Library* library() {
  static const Library* loaded = [] () -> const Library* {
    void* handle = ::dlopen("libqrencode.so.4", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static Library lib;
    lib.encode_string = reinterpret_cast<decltype(lib.encode_string)>(::dlsym(handle, "QRcode_encodeString"));
    lib.encode_data = reinterpret_cast<decltype(lib.encode_data)>(::dlsym(handle, "QRcode_encodeData"));
    lib.free_code = reinterpret_cast<decltype(lib.free_code)>(::dlsym(handle, "QRcode_free"));
    if (!lib.encode_string || !lib.encode_data || !lib.free_code) return nullptr;
    return &lib;
  }();
  return loaded;
}

struct FreeCode {
  void operator()(QRcode* code) const { library()->free_code(code); }
};

// One character for a light/dark pair of modules, upper over lower.
const char* glyph(bool upper_dark, bool lower_dark) {
  if (!upper_dark && !lower_dark) return "\u2588";  // full block
  if (!upper_dark) return "\u2580";                 // upper half block
  if (!lower_dark) return "\u2584";                 // lower half block
  return " ";
}

}  // namespace

std::optional<Matrix> encode(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMostBytes) return std::nullopt;
  const Library* lib = library();
  if (lib == nullptr) return std::nullopt;
  std::unique_ptr<QRcode, FreeCode> code;
  if (bytes.find('\0') == std::string_view::npos) {
    // The string form picks numeric, alphanumeric or 8-bit mode per segment.
    std::string text(bytes);
    code.reset(lib->encode_string(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  } else {
    code.reset(lib->encode_data(static_cast<int>(bytes.size()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), 0, QR_ECLEVEL_M));
  }
  if (!code) return std::nullopt;
  Matrix m;
  m.width = code->width;
  m.dark.resize(static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.width));
  for (std::size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = (code->data[i] & 1) != 0;
  return m;
}

std::optional<std::string> render(std::string_view text) {
  std::optional<Matrix> m = encode(text);
  if (!m) return std::nullopt;
  std::string out;
  for (int y = -kQuiet; y < m->width + kQuiet; y += 2) {
    for (int x = -kQuiet; x < m->width + kQuiet; ++x) out += glyph(m->is_dark(x, y), m->is_dark(x, y + 1));
    out += '\n';
  }
  return out;
}

}  // namespace qr
