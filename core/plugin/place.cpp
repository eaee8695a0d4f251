// core/plugin/place.cpp: a panel's place as text.
#include "core/plugin/place.h"

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/proto/plugin.h"

namespace plugin {
namespace {

constexpr std::string_view kInspector = "inspector", kFleet = "fleet";

}  // namespace

std::string_view place_text(Place place) { return place == Place::Fleet ? kFleet : kInspector; }

Result<Place> read_place(std::string_view text) {
  if (text == kInspector) return Place::Inspector;
  if (text == kFleet) return Place::Fleet;
  // Worded as every record reader words it.
  json::Reader reader = json::Reader::from_value(nlohmann::ordered_json(std::string(text)));
  reader.unknown_variant(text, {kInspector, kFleet});
  return reader.error();
}

}  // namespace plugin
