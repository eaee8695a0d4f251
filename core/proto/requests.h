// core/proto/requests.h: payload records that only requests carry and that
// no feature owns: the colour theme a client hands the daemon (SetTheme),
// which the daemon keeps for the other clients and never saves.
#pragma once

#include <cstdint>
#include <vector>

#include "core/proto/record.h"

namespace proto {

// One colour: three raw bytes, red, green and blue.
struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  VORO_RECORD(Rgb) {
    v("r", r);
    v("g", g);
    v("b", b);
  }
};

// The colours of the user's terminal theme: three colours, then the palette.
// (Named apart from the page colour scheme of live views, proto::Theme.)
struct ColorTheme {
  Rgb foreground;
  Rgb background;
  Rgb cursor;
  std::vector<Rgb> palette;

  VORO_RECORD(ColorTheme) {
    v("foreground", foreground);
    v("background", background);
    v("cursor", cursor);
    v("palette", palette);
  }
};

}  // namespace proto

VORO_EXTERN_CODEC(proto::Rgb);
VORO_EXTERN_CODEC(proto::ColorTheme);
