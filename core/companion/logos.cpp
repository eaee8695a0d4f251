/*
 * Looks a CLI's exact name up in a fixed table and draws its initial as a small square SVG, once
 * for light and once for dark.
 */
#include "core/companion/logos.h"

#include <array>
#include <utility>

namespace agents {
namespace {

// Each CLI by its name and the initial of its shown label.
constexpr std::array<std::pair<std::string_view, char>, 8> kTiles = {{
    {"claude", 'C'},
    {"codex", 'C'},
    {"antigravity", 'A'},
    {"amp", 'A'},
    {"cursor", 'C'},
    {"opencode", 'O'},
    {"grok", 'G'},
    {"muse", 'M'},
}};

// All three arguments enter the markup unescaped, so they must stay plain: a '<' or a quote would
// break the SVG.
std::string tile(char initial, std::string_view ground, std::string_view ink) {
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64">)";
  svg += R"(<rect width="64" height="64" rx="12" fill=")";
  svg += ground;
  svg += R"("/><text x="32" y="43" text-anchor="middle" font-family="sans-serif" font-size="30" font-weight="600" fill=")";
  svg += ink;
  svg += R"(">)";
  svg += initial;
  svg += "</text></svg>";
  return svg;
}

}  // namespace

std::optional<Logo> logo_svg(std::string_view name) {
  for (const auto& [known, initial] : kTiles) {
    // The dark tile is the light one with ground and ink swapped.
    if (known == name) return Logo{tile(initial, "#f2f2f2", "#1f1f1f"), tile(initial, "#1f1f1f", "#f2f2f2")};
  }
  return std::nullopt;
}

}  // namespace agents
