// menubar/limits/layout.h: the one layout pass of the usage-limits section.
// walk() places every piece for a width, hands each to a visitor (which
// measures, draws or collects) and returns the height, so that sizes and
// drawing never disagree. It needs only a text-width function.
// Coordinates: points, origin top left, y downwards.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/proto/limits.h"
#include "menubar/limits/texts.h"

namespace limits {

// 0 name, 1 body, 2 amount, 3 plan, 4 header, 5 menu.
enum class Font : std::uint8_t { Name = 0, Body = 1, Amount = 2, Plan = 3, Header = 4, Menu = 5 };

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

namespace element {
struct Icon {
  proto::AgentKind agent;
  Rect rect;
};
struct Text {
  Font font;
  Tone tone;
  bool right;
  double x, centre_y, width;
  std::string text;
};
struct Pill {
  Rect rect;
  std::string text;
};
struct Bar {
  Tone tone;
  double x, y, width, height, fraction;
};
struct Spinner {
  Rect rect;
};
}  // namespace element
using Element = std::variant<element::Icon, element::Text, element::Pill, element::Bar, element::Spinner>;

using Measure = std::function<double(const std::string& text, Font font)>;
using Visitor = std::function<void(Element)>;

double walk(const std::vector<proto::ProviderLimits>& providers, std::uint64_t now, const Visitor& visit, double width,
            const Measure& measure);

}  // namespace limits
