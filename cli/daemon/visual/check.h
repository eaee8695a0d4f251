// cli/daemon/visual/check.h: what an agent's turn did to the look of its
// pages: the screens probed at the turn's start against those probed at its
// end. Which screens visibly changed (8 × 8 pixel blocks of the decoded
// pictures), which layout problems are new (an element gone or off screen,
// horizontal scrolling, clipped text, overlapping controls, a jumpy load,
// new console errors, low text contrast), and at most six lines that name
// them for people and agents. Pure computation; never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli/daemon/visual/screen.h"
#include "core/pixels/pixels.h"

namespace vorod::visual {

namespace problem {
struct Gone {
  std::string what;
};
struct OffScreen {
  std::string what;
};
struct Overflow {
  std::uint32_t width = 0;
  std::optional<std::string> culprit;
};
struct CutOff {
  std::string what;
};
struct Overlap {
  std::string a, b;
};
struct LayoutShift {
  float cls = 0;
};
struct ConsoleErrors {
  std::uint32_t n = 0;
  std::string first;
};
struct LowContrast {
  std::string what;
  float ratio = 0;
};
}  // namespace problem

using Problem = std::variant<problem::Gone, problem::OffScreen, problem::Overflow, problem::CutOff, problem::Overlap,
                             problem::LayoutShift, problem::ConsoleErrors, problem::LowContrast>;

struct ScreenResult {
  std::vector<Problem> problems;  // in the order found
  std::size_t before = 0;         // positions in the two screen lists
  std::size_t after = 0;
  bool changed = false;
};

struct CheckResult {
  std::vector<ScreenResult> screens;  // in the order of the after screens
  std::vector<std::string> lines;     // at most 6
  std::uint32_t changed = 0;
};

inline constexpr std::size_t kMaxLines = 6;

CheckResult visual_check(const std::vector<Screen>& before, const Snapshot& after);

// The problem as the user reads it (translated); decimals with a comma.
std::string problem_text(const Problem& p);
// "the button “Save”", ...; names past 40 bytes cut with "…". Translated.
std::string describe(const Element& e);
// "on the computer" from 1000 pixels up, else "on the phone". Translated.
std::string device_label(std::uint32_t width);
// The page's path ("/orders"), or its host and port for a page at the root.
std::string page_label(std::string_view url);
// Partly overlapping pairs of the first 120 shown interactive elements,
// (i, j) with i < j, one lying wholly over a smaller one left out.
std::vector<std::pair<std::size_t, std::size_t>> overlaps(const std::vector<Element>& elements);

// Whether two pictures differ visibly: byte-equal JPEGs do not; undecodable
// ones or ones of different sizes do; otherwise more than 0.3 % of the 8 × 8
// blocks changed by more than 12 per sample on average.
bool picture_changed(std::string_view before_jpeg, std::string_view after_jpeg);
bool pixels_changed(const pixels::Image& before, const pixels::Image& after);

// A number with `decimals` decimals and a comma for the point.
std::string comma_decimal(double value, int decimals);
// `text` cut at a character boundary at or before `bytes` with "…" added.
std::string cut_with_ellipsis(std::string_view text, std::size_t bytes);

}  // namespace vorod::visual
