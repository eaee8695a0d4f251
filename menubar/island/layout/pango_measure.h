// menubar/island/layout/pango_measure.h: the island's text widths through
// Pango, in the fonts the app draws with (DejaVu standing in for the system
// fonts), at 72 dots per inch so that a point is one unit.
#pragma once

#include <memory>
#include <string_view>

#include "menubar/island/layout/records.h"

namespace island::layout {

// The Pango description of a Font ("DejaVu Sans Semi-Bold 14", ...); the
// drawing sets text in the same ones.
const char* font_description(Font font);

// One Pango context and layout, made on first use of a thread and kept for
// it: Pango's font maps belong to the thread that made them.
class PangoMeasure {
 public:
  PangoMeasure();
  ~PangoMeasure();
  PangoMeasure(const PangoMeasure&) = delete;
  PangoMeasure& operator=(const PangoMeasure&) = delete;

  // The width of `text` on one line in `font`, rounded up to a whole point;
  // 0 for an empty text.
  double width(std::string_view text, Font font) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A Measure over this thread's PangoMeasure.
Measure pango_measure();

}  // namespace island::layout
