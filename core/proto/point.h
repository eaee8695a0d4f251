// core/proto/point.h: pointing at an agent's page: the area the user points
// at (`PointAt`), the chip shown for each pointed element (`Pointed`) and
// where the instruction went (`PointSent`). Coordinates are CSS pixels of
// the page's viewport as the live view shows it. Plain values; the record
// guide is core/proto/record.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/record.h"
#include "core/wire.h"

namespace point {

struct Area {
  struct Point {
    float x = 0;
    float y = 0;
    VORO_RECORD(Point) {
      v("x", x);
      v("y", y);
    }
  };
  struct Rect {
    float x = 0;  // top-left corner
    float y = 0;
    float w = 0;
    float h = 0;
    VORO_RECORD(Rect) {
      v("x", x);
      v("y", y);
      v("w", w);
      v("h", h);
    }
  };
  struct Stroke {
    std::vector<std::pair<float, float>> points;  // in drawing order
    VORO_RECORD(Stroke) { v(points); }
  };
  VORO_VARIANTS(Area, Point, Rect, Stroke);
};

// One page element the user pointed at.
struct Chip {
  std::uint64_t id = 0;  // the entry in the daemon's pointed store
  std::string label;
  std::optional<std::string> component;  // the UI component that drew it
  std::optional<std::string> place;      // its source: project-relative path, ":", line
  wire::Bytes jpeg;                      // empty when there is no picture
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  VORO_RECORD(Chip) {
    v("id", id);
    v("label", label);
    v("component", component);
    v("place", place);
    v("jpeg", jpeg);
    v("width", width);
    v("height", height);
  }
};

// Where a pointed instruction went.
struct Route {
  proto::SessionId agent;
  std::optional<std::string> file;  // the pointed file through which the agent was chosen

  VORO_RECORD(Route) {
    v("agent", agent);
    v("file", file);
  }
};

}  // namespace point

VORO_EXTERN_CODEC(point::Area);
VORO_EXTERN_CODEC(point::Chip);
VORO_EXTERN_CODEC(point::Route);
