/*
 * Turns DevTools replies into a rectangle and a point to aim at. element_box does the traffic: it
 * scrolls first, then asks for the quads, then for the layout metrics, so both replies describe
 * the scrolled page. box_of makes the choice from the two replies alone, without I/O. Members are
 * read through helpers with fallbacks, so one that is missing or of the wrong type gives a default
 * or no box instead of an exception.
 */
#include "cli/daemon/browser/tools/element_box.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cdp/connection.h"

namespace page {
namespace {

using Json = nlohmann::ordered_json;

constexpr auto kLimit = std::chrono::seconds(30);

double number_in(const Json& object, const char* key, double fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

// Returns a reference into `v` or to a shared empty object, so `v` must outlive the result.
// Missing "quads" therefore arrive in box_of as an object and fail its is_array test.
const Json& member_or_empty(const Json& v, const char* key) {
  static const Json empty = Json::object();
  if (!v.is_object()) return empty;
  auto it = v.find(key);
  return it == v.end() ? empty : *it;
}

}  // namespace

VisualViewport visual_viewport(const Json& metrics) {
  const Json& v = member_or_empty(metrics, "cssVisualViewport");
  VisualViewport out;
  out.offset_x = number_in(v, "offsetX", 0);
  out.offset_y = number_in(v, "offsetY", 0);
  const double scale = number_in(v, "scale", 1.0);
  out.scale = scale > 0 ? scale : 1.0;
  return out;
}

std::optional<ElementBox> box_of(const Json& metrics, const Json& reply) {
  const Json& layout = member_or_empty(metrics, "cssLayoutViewport");
  const double width = number_in(layout, "clientWidth", 1280.0);
  const double height = number_in(layout, "clientHeight", 800.0);
  const Json& quads = member_or_empty(reply, "quads");
  if (!quads.is_array()) return std::nullopt;
  for (const Json& quad : quads) {
    std::vector<double> n;
    if (quad.is_array()) {
      for (const Json& v : quad) {
        if (v.is_number()) n.push_back(v.get<double>());
      }
    }
    // Four corners as x, y pairs. Dropped non-numbers leave the count short, so a damaged quad is
    // skipped whole.
    if (n.size() != 8) continue;
    const double cx = (n[0] + n[2] + n[4] + n[6]) / 4;
    const double cy = (n[1] + n[3] + n[5] + n[7]) / 4;
    // Written as a negated "inside" test so that NaN is rejected too; a centre exactly at `width`
    // or `height` is already outside.
    if (!(cx >= 0 && cx < width && cy >= 0 && cy < height)) continue;
    // Width along the first edge times height along the second: corners (10,20), (110,20),
    // (110,50), (10,50) give 100 * 30 = 3000, while a collapsed line gives 0 and is skipped.
    if (!(std::fabs((n[2] - n[0]) * (n[5] - n[1])) >= 1)) continue;
    // The upright rectangle around all four corners, since a transformed quad need not start at
    // its top left.
    const double x0 = std::min({n[0], n[2], n[4], n[6]}), x1 = std::max({n[0], n[2], n[4], n[6]});
    const double y0 = std::min({n[1], n[3], n[5], n[7]}), y1 = std::max({n[1], n[3], n[5], n[7]});
    ElementBox box;
    box.x = static_cast<float>(x0);
    box.y = static_cast<float>(y0);
    box.width = static_cast<float>(x1 - x0);
    box.height = static_cast<float>(y1 - y0);
    box.page_x = number_in(layout, "pageX", 0);
    box.page_y = number_in(layout, "pageY", 0);
    box.point_x = cx;
    box.point_y = cy;
    box.viewport = visual_viewport(metrics);
    return box;
  }
  return std::nullopt;
}

std::optional<ElementBox> element_box(const browser::AgentPage& page, std::int64_t node) {
  Json params = Json::object();
  params["backendNodeId"] = node;
  (void)cdp::cdp_request(page.connection, page.session, "DOM.scrollIntoViewIfNeeded", params, kLimit);
  Result<Json> quads = cdp::cdp_request(page.connection, page.session, "DOM.getContentQuads", params, kLimit);
  if (!quads) return std::nullopt;
  Result<Json> metrics = cdp::cdp_request(page.connection, page.session, "Page.getLayoutMetrics", Json::object(), kLimit);
  if (!metrics) return std::nullopt;
  return box_of(*metrics, *quads);
}

}  // namespace page
