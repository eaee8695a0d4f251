// menubar/draw/limits_view.h: the drawn usage-limits section. Pango measures
// and sets the texts (fonts-dejavu-core stands in for the system fonts),
// Cairo paints the elements limits::walk() places, in two passes: the base
// (pass 0) and the tint (pass 1, the orange and red of rows near or at
// their limit), as two stacked layers would. A Section keeps what one
// menu item shows and follows new readings as the menu's item would.
//
// Main thread only: the text measurer is one Pango layout kept per thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/proto/limits.h"
#include "menubar/limits/layout.h"

typedef struct _cairo cairo_t;

namespace limits {

// A colour with its opacity, components 0 to 1.
struct Colour {
  double r = 0, g = 0, b = 0, a = 1;
};

// The colours of one appearance: the five tones, then what the section and
// the menu around it are painted with.
struct Palette {
  Colour tones[5];
  Colour quaternary;   // bar tracks and the plan pill
  Colour window;       // the menu's background
  Colour control;      // the status item's background
  Colour control_text; // the glyph
  Colour under_page;   // behind everything
  Colour separator;
};
const Palette& light();
const Palette& dark();

// The width of `text` in the font of `font`, in points.
double measure(const std::string& text, Font font);
// The height of one line of `font`, in points.
double line_height(Font font);

// Draws `text` in the font of `font` in a box `width` wide whose vertical
// centre is `centre_y`, cut at the end with an ellipsis where it does not fit.
void text(cairo_t* cr, const std::string& text, Font font, const Colour& colour, bool right, double x,
          double centre_y, double width);

// Paints pass `pass` (0 base, 1 tint) of the section for `providers` at
// `now`, `width` wide, with its origin at the current one of `cr`.
void draw_pass(cairo_t* cr, const std::vector<proto::ProviderLimits>& providers, std::uint64_t now, double width,
               const Palette& palette, int pass);

// What the menu's limits item shows, fitted to its width.
class Section {
 public:
  Section(std::vector<proto::ProviderLimits> providers, std::uint64_t now, std::uint64_t revision, double width = 320);

  // Takes new readings when their revision or the minute of `now` differs
  // from those shown, and fits again; false when nothing changed.
  bool update(const std::vector<proto::ProviderLimits>& providers, std::uint64_t revision, std::uint64_t now);

  double height() const { return height_; }
  double width() const { return width_; }
  // The live spinners placed, one per refreshing provider.
  const std::vector<Rect>& spinners() const { return spinners_; }
  // The texts of the section joined by ", ", as a screen reader reads it.
  const std::string& spoken() const { return spoken_; }
  const std::vector<proto::ProviderLimits>& providers() const { return providers_; }
  std::uint64_t now() const { return now_; }

  // Both passes at the current origin of `cr`.
  void draw(cairo_t* cr, const Palette& palette) const;

 private:
  void fit();

  std::vector<proto::ProviderLimits> providers_;
  std::uint64_t now_;
  std::uint64_t revision_;
  std::uint64_t minute_;
  double width_;
  double height_ = 10;
  std::vector<Rect> spinners_;
  std::string spoken_;
};

}  // namespace limits
