// core/inspect/element_facts.h: what the user pointed at on an agent's page,
// told the way a developer would ask for a change: a heading for people
// (button “Save”), a selector an agent can find it by again
// (role=button[name="Save"]), one line of style facts (320×48 · color #111
// on #fff · 16px/600 Inter · padding 0px 12px) and, when known, the
// framework component with its source line.
//
// The input is one element record of the page's area inspection script: a
// JSON object with "role", "name", "tag", "css", "chain", "box", "color",
// "bg", "font", "family", "pad", "radius" and "border". A member of another
// JSON type than expected counts as missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace inspect {

struct InspectedElement {
  std::string heading;
  std::string selector;
  std::string facts;  // joined with " · "; empty when there are none
  std::optional<std::string> css;        // only when it differs from the selector
  std::optional<std::string> component;
  std::optional<std::string> location;   // "file:line"
  bool operator==(const InspectedElement&) const = default;
};

// "#" and the first three numbers of a CSS color (clamped to 0..255, the
// fraction dropped) as two lower-case hex digits each, shortened to
// three digits when every pair repeats its digit: "rgba(255, 255, 255, 0.5)"
// gives "#fff". A text with fewer than three numbers stays as it is.
std::string css_color_hex(std::string_view color);

// The source location ("file:line") of one component of an element's chain
// through the page's source maps; none until the pages' source maps are read.
std::optional<std::string> component_location(const nlohmann::ordered_json& source_maps,
                                              const nlohmann::ordered_json& entry);

// The facts of one element record. Never fails.
InspectedElement element_facts(const nlohmann::ordered_json& element, const nlohmann::ordered_json& source_maps);

}  // namespace inspect
