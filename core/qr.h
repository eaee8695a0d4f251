// core/qr.h: QR codes drawn in the terminal, so a phone can open a link shown
// by the command line. Two rows of modules share one line of text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qr {

// A square QR code: `width` rows of `width` modules, row by row.
struct Matrix {
  int width = 0;
  std::vector<bool> dark;

  // Modules outside the code (the quiet zone) are light.
  bool is_dark(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < width && dark[static_cast<std::size_t>(y * width + x)];
  }
};

// The QR code of `bytes` at error correction level M, in the smallest version
// that holds them, modes chosen automatically; none when they do not fit (or
// are empty).
std::optional<Matrix> encode(std::string_view bytes);

// encode(text) drawn with a 2-module quiet zone: light modules as blocks,
// dark ones blank, so the code reads right as light text on a dark
// background. Every line ends in "\n". None when encoding fails.
std::optional<std::string> render(std::string_view text);

}  // namespace qr
