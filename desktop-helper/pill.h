// desktop-helper/pill.h: the small rounded buttons of the helper's windows:
// a plate whose shade follows hover, press and selection, an optional symbol,
// an optional title and an optional small trailing text, all in one tint.
// A pill with on_down and on_up is held (the microphone); one without
// on_up is clicked, and a release outside it cancels the click.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "desktop-helper/geometry.h"

typedef struct _cairo cairo_t;

namespace pill {

enum class Style { Plain, Primary };

inline constexpr double kHeight = 28;
inline constexpr double kTitleSize = 12.5;
inline constexpr double kTrailingSize = 9;
// The face the pills, the editor and the marks draw their texts in.
inline constexpr const char* kFace = "DejaVu Sans";

struct Rgba {
  double r = 0, g = 0, b = 0, a = 1;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Pill {
  Pill(std::string title, std::optional<std::string> symbol, Style style, std::optional<std::string> tip);

  std::string title;
  std::optional<std::string> symbol;
  Style style = Style::Plain;
  bool selected = false;
  bool pressed = false;
  std::optional<std::string> trailing;
  std::function<void()> on_click = [] {};
  std::function<void()> on_down;
  std::function<void()> on_up;
  bool hover = false;
  // The tool tip, and what accessibility names it by: the tip, else the title.
  std::optional<std::string> tip;
  std::string label() const { return tip ? *tip : title; }

  // Where it lies in its window (top-left points) and whether it shows.
  geometry::Rect frame;
  bool hidden = false;

  // Its natural width (its height is always kHeight), measured with `cr`.
  double intrinsic_width(cairo_t* cr) const;
  Rgba fill() const;
  Rgba tint() const;
  // Draws it at its frame.
  void draw(cairo_t* cr) const;

  // The mouse: a press inside, then a release anywhere.
  void down();
  void up(bool inside);
  bool contains(double x, double y) const;
};

// Whether a symbol name is one the helper draws.
bool knows_symbol(const std::string& name);
// Draws the symbol `name` in the current source colour, centred in the
// square of side `size` at (x, y) (top-left space).
void draw_symbol(cairo_t* cr, const std::string& name, double x, double y, double size);
// The width of `text` in the face at `size` (bold or not).
double text_width(cairo_t* cr, const std::string& text, double size, bool bold);
// The rounded rectangle path of a plate.
void rounded_path(cairo_t* cr, double x, double y, double w, double h, double radius);

}  // namespace pill
