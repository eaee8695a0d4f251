/*
 * Turns a symbol name into a complete SVG document, using a fixed table of drawing fragments. The
 * lookup finds the fragment and wraps it in an svg element whose view box matches the square the
 * fragments are drawn in. Nothing is kept between calls. A fragment holds bare elements only, so a
 * new one needs coordinates from 0 to 24, and the array's count must grow with it.
 */
#include "menubar/island/draw/symbols.h"

#include <array>
#include <utility>

namespace island::draw {
namespace {

// Each symbol's drawing inside a 24 × 24 view box.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kSymbols = {{
    {"plus", R"(<path d="M12 4v16M4 12h16" stroke="#000" stroke-width="2.6" stroke-linecap="round"/>)"},
    {"arrow.up.forward",
     R"(<path d="M7 17L17 7M9 7h8v8" fill="none" stroke="#000" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/>)"},
    {"arrow.up.forward.app",
     R"(<rect x="3" y="3" width="18" height="18" rx="5" fill="none" stroke="#000" stroke-width="2"/>)"
     R"(<path d="M9 15l6-6M10.5 9H15v4.5" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)"},
    {"stop.fill", R"(<rect x="5" y="5" width="14" height="14" rx="3"/>)"},
    {"ellipsis.circle",
     R"(<circle cx="12" cy="12" r="9" fill="none" stroke="#000" stroke-width="2"/>)"
     R"(<circle cx="7.5" cy="12" r="1.6"/><circle cx="12" cy="12" r="1.6"/><circle cx="16.5" cy="12" r="1.6"/>)"},
    {"heart.fill", R"(<path d="M12 20.5C6 16.3 2.8 13.1 2.8 9.1 2.8 6.3 5 4.2 7.6 4.2c1.8 0 3.4 1 4.4 2.5 1-1.5 2.6-2.5 4.4-2.5 2.6 0 4.8 2.1 4.8 4.9 0 4-3.2 7.2-9.2 11.4z"/>)"},
    {"rectangle.fill", R"(<rect x="3" y="6" width="18" height="12" rx="2"/>)"},
    {"sparkle", R"(<path d="M12 2c.9 5.3 4.7 9.1 10 10-5.3.9-9.1 4.7-10 10-.9-5.3-4.7-9.1-10-10 5.3-.9 9.1-4.7 10-10z"/>)"},
    {"zzz",
     R"(<path d="M3 11h7l-7 8h7M13 5h5l-5 6h5M18 15h3.5l-3.5 4h3.5" fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/>)"},
    {"xmark", R"(<path d="M6 6l12 12M18 6L6 18" stroke="#000" stroke-width="2.6" stroke-linecap="round"/>)"},
    {"checkmark", R"(<path d="M5 12.5l4.5 4.5L19 7" fill="none" stroke="#000" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"/>)"},
    {"mic.fill",
     R"(<rect x="8.5" y="2.5" width="7" height="12" rx="3.5"/>)"
     R"(<path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21" fill="none" stroke="#000" stroke-width="2" stroke-linecap="round"/>)"},
    {"star.fill", R"(<path d="M12 2.5l2.9 6 6.6.8-4.9 4.5 1.3 6.5L12 17l-5.9 3.3 1.3-6.5-4.9-4.5 6.6-.8z"/>)"},
    {"circle.fill", R"(<circle cx="12" cy="12" r="9"/>)"},
}};

}  // namespace

// Each call builds a new string that the caller owns, so it does not depend on the table or on
// `name` afterwards.
std::optional<std::string> symbol_svg(std::string_view name) {
  // A linear search is enough for a table this short. Names must match exactly, case included:
  // "plus" is found, "Plus" gives none.
  for (const auto& [known, body] : kSymbols) {
    if (known != name) continue;
    // Width and height equal the view box, so one drawing unit is one pixel at the document's
    // natural size.
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">)";
    svg += body;
    svg += "</svg>";
    return svg;
  }
  return std::nullopt;
}

}  // namespace island::draw
