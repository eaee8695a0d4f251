// core/proto/requests.h: payload records that only requests carry and that
// no other header declares: the colour theme a client hands the daemon
// (SetTheme), which the daemon keeps for the other clients and never saves,
// and one change the user makes to a project's memory (EditMemory).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/memory.h"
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

namespace memory {

// One change to a project's memory; `id` names a Memory of that project.
struct Edit {
  struct Remember {
    Kind kind = Kind::Fact;
    std::string text;
    std::optional<std::string> why;
    std::vector<std::string> files;
    VORO_RECORD(Remember) {
      v("kind", kind);
      v("text", text);
      v("why", why);
      v("files", files);
    }
  };
  struct Change {
    std::string id;
    std::string text;
    std::optional<std::string> why;
    std::vector<std::string> files;
    std::vector<std::string> avoid;
    VORO_RECORD(Change) {
      v("id", id);
      v("text", text);
      v("why", why);
      v("files", files);
      v("avoid", avoid);
    }
  };
  // Confirms (yes) or rejects a learned memory.
  struct Confirm {
    std::string id;
    bool yes = false;
    VORO_RECORD(Confirm) {
      v("id", id);
      v("yes", yes);
    }
  };
  // Counts one against a preference.
  struct Dispute {
    std::string id;
    VORO_RECORD(Dispute) { v("id", id); }
  };
  struct Forget {
    std::string id;
    VORO_RECORD(Forget) { v("id", id); }
  };
  // Takes a forget back.
  struct Undo {
    std::string id;
    VORO_RECORD(Undo) { v("id", id); }
  };
  VORO_UNIT(ForgetAll);
  VORO_VARIANTS(Edit, Remember, Change, Confirm, Dispute, Forget, Undo, ForgetAll);
};

}  // namespace memory

VORO_EXTERN_CODEC(proto::Rgb);
VORO_EXTERN_CODEC(proto::ColorTheme);
VORO_EXTERN_CODEC(memory::Edit);
