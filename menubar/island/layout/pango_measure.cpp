// menubar/island/layout/pango_measure.cpp: Pango behind the island's Measure.
#include "menubar/island/layout/pango_measure.h"

#include <cmath>

#include <string>

#include <pango/pangocairo.h>

#include "core/utf8.h"

namespace island::layout {

const char* font_description(Font font) {
  switch (font) {
    case Font::Title: return "DejaVu Sans Semi-Bold 14";
    case Font::Heading: return "DejaVu Sans Semi-Bold 13";
    case Font::Body: return "DejaVu Sans 12";
    case Font::Mono: return "DejaVu Sans Mono 12";
    case Font::Caption: return "DejaVu Sans 11";
  }
  return "DejaVu Sans 12";
}

struct PangoMeasure::State {
  PangoFontMap* map = nullptr;
  PangoContext* context = nullptr;
  PangoLayout* layout = nullptr;
  PangoFontDescription* fonts[5] = {};

  State() {
    // A font map of our own: the default one is shared with whatever else
    // the thread draws, and its resolution is not ours to set.
    map = pango_cairo_font_map_new();
    context = pango_font_map_create_context(map);
    pango_cairo_context_set_resolution(context, 72);
    layout = pango_layout_new(context);
    for (int i = 0; i < 5; ++i) fonts[i] = pango_font_description_from_string(font_description(Font(i)));
  }
  ~State() {
    for (PangoFontDescription* f : fonts) pango_font_description_free(f);
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(map);
  }
};

PangoMeasure::PangoMeasure() : state_(std::make_unique<State>()) {}
PangoMeasure::~PangoMeasure() = default;

double PangoMeasure::width(std::string_view text, Font font) const {
  if (text.empty()) return 0;
  const auto index = static_cast<std::size_t>(font);
  if (index >= 5) return 0;
  pango_layout_set_font_description(state_->layout, state_->fonts[index]);
  // Pango warns on bytes that are not UTF-8: measure what the drawing shows.
  std::string clean;
  if (!utf8::valid(text)) {
    clean = utf8::sanitize(text);
    text = clean;
  }
  pango_layout_set_text(state_->layout, text.data(), static_cast<int>(text.size()));
  PangoRectangle logical;
  pango_layout_get_extents(state_->layout, nullptr, &logical);
  return std::ceil(static_cast<double>(logical.width) / PANGO_SCALE);
}

Measure pango_measure() {
  return [](std::string_view text, Font font) {
    thread_local PangoMeasure measurer;
    return measurer.width(text, font);
  };
}

}  // namespace island::layout
