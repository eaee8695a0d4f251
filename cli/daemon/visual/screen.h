// cli/daemon/visual/screen.h: what the visual probe measures of an agent's
// pages: one page at one width (Screen) with the rows of its layout probe
// (Element), and one probe of a session's pages (Snapshot).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorod::visual {

// The first three are the interactive kinds.
enum class ElementKind : std::uint8_t { Button = 0, Link = 1, Field = 2, Title = 3, Image = 4, Text = 5 };

inline bool interactive(ElementKind k) {
  return k == ElementKind::Button || k == ElementKind::Link || k == ElementKind::Field;
}

// One row of the layout probe. Across two probes an element is the same one
// when (kind, name, dup) are.
struct Element {
  ElementKind kind = ElementKind::Text;
  std::string name;        // whitespace collapsed, at most 40 characters
  std::uint32_t dup = 0;   // earlier rows with the same kind and name
  std::int32_t x = 0, y = 0, w = 0, h = 0;  // CSS pixels of the page
  bool shown = false;
  bool cut = false;        // its own text clipped by its box
  float contrast = 0;      // 0 when not measured
  bool large = false;      // large text in the contrast sense
};

// One page at one width.
struct Screen {
  std::string url;
  std::string jpeg;  // the visible viewport: 480 pixels wide at 1280, 240 at 375
  std::vector<Element> elements;
  std::vector<std::string> console_errors;  // at most 5 first lines
  std::optional<std::string> overflow_culprit;
  std::uint32_t viewport_width = 0;
  std::uint32_t scroll_width = 0;
  float layout_shift = 0;
  bool complete = true;  // false when the probe stopped at its limits
  std::uint16_t width = 0;  // 1280 or 375
};

// One probe of a session's pages. `tree` is the project's restore-point tree
// when it was taken: the next turn start reuses an "after" of the same tree.
struct Snapshot {
  std::string folder;
  std::vector<std::string> pages;
  std::vector<Screen> screens;
  std::string tree;
};

}  // namespace vorod::visual
