/*
 * Builds one contact-sheet picture out of many captures by letting the browser do the layout.
 * sheet_page turns the rows into a self-contained HTML grid with the JPEGs inlined as base64, and
 * estimates its height. compose_sheet then resizes the tab, writes that HTML into the given frame,
 * measures the finished grid and captures exactly that area. The order matters, since the
 * measurement is only meaningful once size, content and images are in place.
 */
#include "cli/daemon/browser/states/sheet.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/tools/screenshot.h"
#include "core/cdp/builders.h"
#include "core/cdp/connection.h"
#include "core/graphics/image.h"

namespace states {
namespace {

using Json = nlohmann::ordered_json;
constexpr auto kReply = std::chrono::seconds(30);
// kGap repeats the 12px gap and padding written in the style sheet of sheet_page, and kLabel is
// the height allowed for a label above each row's images. A change to the CSS has to be carried
// over here, or the scale and height estimates no longer fit the page.
constexpr double kGap = 12, kLabel = 22;

// Covers what matters for text between tags, which is where labels go. It leaves quotes alone, so
// the result is not suited to an attribute value.
std::string escape(std::string_view label) {
  std::string out;
  for (char c : label) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

SheetPage sheet_page(const std::vector<std::vector<SheetCell>>& rows) {
  // Both start at 1 so that empty input still gives a valid repeat() count and no division by zero
  // below.
  std::size_t columns = 1;
  double widest = 1;
  for (const auto& row : rows) {
    columns = std::max(columns, row.size());
    double sum = 0;
    for (const SheetCell& c : row) sum += c.width;
    widest = std::max(widest, sum);
  }
  // Captures are shrunk to fit but never enlarged. One row of three 600-wide cells has a sum of
  // 1800 and 1568 - 4 * 12 = 1520 px to fill, so s is about 0.844 and each image becomes 506 by
  // 278.
  const double s = std::min(1.0, (kSheetWidth - kGap * double(columns + 1)) / widest);
  SheetPage page;
  page.html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
      "html,body{margin:0;background:#ececef}"
      ".g{display:grid;grid-template-columns:repeat(" +
      std::to_string(columns) +
      ",auto);gap:12px;padding:12px;width:max-content;align-items:start}"
      ".c{display:flex;flex-direction:column;gap:5px;font:600 12px -apple-system,system-ui,sans-serif;color:#44444a}"
      ".c img{display:block;border-radius:5px;box-shadow:0 0 0 1px rgba(0,0,0,.14)}"
      "</style></head><body><div class=\"g\">";
  for (const auto& row : rows) {
    // Cells are written in one run without row markers; the grid wraps them after `columns` cells.
    for (const SheetCell& c : row) {
      page.html += "<div class=\"c\"><span>" + escape(c.label) + "</span><img width=\"" +
                   std::to_string(std::int64_t(std::floor(c.width * s))) + "\" height=\"" +
                   std::to_string(std::int64_t(std::floor(kCellHeight * s))) + "\" src=\"data:image/jpeg;base64," +
                   graphics::base64(c.jpeg) + "\"></div>";
    }
  }
  page.html += "</div></body></html>";
  const double r = double(rows.size());
  // One gap above each row plus one at the bottom. For the single row above: 24 + 278.67 + 22,
  // rounded up to 325.
  const double h = std::ceil(kGap * (r + 1) + r * (kCellHeight * s + kLabel));
  page.height = std::uint32_t(std::clamp(h, 0.0, 65535.0));
  return page;
}

std::string main_frame_id(const browser::AgentPage& tab) {
  Result<Json> tree = cdp::cdp_request(tab.connection, tab.session, "Page.getFrameTree", Json::object(), kReply);
  if (!tree) return "";
  return tree->value("frameTree", Json::object()).value("frame", Json::object()).value("id", "");
}

Result<std::string> compose_sheet(const browser::AgentPage& tab, const std::string& frame_id,
                                  const std::vector<std::vector<SheetCell>>& rows) {
  const SheetPage page = sheet_page(rows);
  Json metrics = Json::object();
  metrics["width"] = int(kSheetWidth);
  metrics["height"] = page.height;
  metrics["deviceScaleFactor"] = 1;
  metrics["mobile"] = false;
  // This must succeed, because the layout depends on the width. The touch and media requests that
  // follow are best effort and their results are dropped. All these overrides are still set on the
  // tab when the function returns.
  Result<Json> sized = cdp::cdp_request(tab.connection, tab.session, "Emulation.setDeviceMetricsOverride", metrics, kReply);
  if (!sized) return std::move(sized).error();
  Json touch = Json::object();
  touch["enabled"] = false;
  (void)cdp::cdp_request(tab.connection, tab.session, "Emulation.setTouchEmulationEnabled", touch, kReply);
  Json media = Json::object();
  media["features"] = cdp::media_features(2, proto::Theme::System);
  (void)cdp::cdp_request(tab.connection, tab.session, "Emulation.setEmulatedMedia", media, kReply);
  Json content = Json::object();
  content["frameId"] = frame_id;
  content["html"] = page.html;
  Result<Json> set = cdp::cdp_request(tab.connection, tab.session, "Page.setDocumentContent", content, kReply);
  if (!set) return std::move(set).error();
  Json measure = Json::object();
  // Waits until each image is decoded, as a capture taken earlier could show empty frames. The
  // inner catch lets one undecodable image pass without rejecting the whole promise.
  measure["expression"] =
      "Promise.all([...document.images].map(i => i.decode().catch(() => {}))).then(() => {"
      " const b = document.querySelector('.g').getBoundingClientRect();"
      " return [Math.ceil(b.width), Math.ceil(b.height)]; })";
  // Without this the reply would describe the promise and not the two numbers it resolves to.
  measure["awaitPromise"] = true;
  measure["returnByValue"] = true;
  Result<Json> measured = cdp::cdp_request(tab.connection, tab.session, "Runtime.evaluate", measure, std::chrono::seconds(3));
  if (!measured) return std::move(measured).error();
  const Json value = measured->value("result", Json::object()).value("value", Json());
  // The estimate stands in when the script gives no usable numbers. A measured width is capped at
  // kSheetWidth, while a measured height replaces the estimate outright.
  double width = kSheetWidth, height = page.height;
  if (value.is_array() && value.size() >= 2) {
    if (value[0].is_number()) width = std::min(kSheetWidth, value[0].get<double>());
    if (value[1].is_number()) height = value[1].get<double>();
  }
  Result<std::pair<std::string, std::uint32_t>> shot =
      guard::mask_protected_fields(tab, page::CaptureClip{0, 0, width, height}, 75, true, 1.0);
  if (!shot) return std::move(shot).error();
  return std::move(shot->first);
}

}  // namespace states
