// cli/daemon/browser/tools/element_box.h: where an element of an agent's
// page lies on the screen, and one point inside it that is really visible,
// before the daemon points at it. Called inside a browser tool step that
// holds the agent's handle; takes no lock. Each command waits at most 30 s.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/browser/registry.h"

namespace page {

// The visual viewport (pinch zoom): its offset from the layout viewport in
// CSS pixels and its zoom factor.
struct VisualViewport {
  double offset_x = 0;
  double offset_y = 0;
  double scale = 1.0;
  bool operator==(const VisualViewport&) const = default;
};

struct ElementBox {
  float x = 0, y = 0, width = 0, height = 0;  // CSS pixels of the layout viewport
  double page_x = 0, page_y = 0;              // the layout viewport's scroll position
  double point_x = 0, point_y = 0;            // the centre of the quad
  VisualViewport viewport;
};

// The element scrolled into view, its first quad whose centre lies inside
// the viewport and that spans at least one square pixel; none when it has
// none or a needed command failed.
std::optional<ElementBox> element_box(const browser::AgentPage& page, std::int64_t node);

// The visual viewport of a Page.getLayoutMetrics reply; missing members
// take their defaults (offsets 0, scale 1).
VisualViewport visual_viewport(const nlohmann::ordered_json& metrics);

// The box from a Page.getLayoutMetrics reply and a DOM.getContentQuads
// reply, as element_box chooses it.
std::optional<ElementBox> box_of(const nlohmann::ordered_json& metrics, const nlohmann::ordered_json& quads);

}  // namespace page
