#include "cli/daemon/companion/records.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/proto/server_msg.h"

namespace companion {

using Json = nlohmann::ordered_json;

std::optional<Json> event_json(proto::ServerMsg) { return std::nullopt; }

Json session_json(const proto::SessionInfo&) { return Json(); }

Json live_json(const proto::SessionId&, const proto::LiveState&) { return Json::object(); }

Json frame_header(const proto::SessionId&, std::uint32_t, std::uint16_t, std::uint16_t, float, float) {
  return Json::object();
}

Json rect_json(const std::array<float, 4>& rect) {
  Json out = Json::array();
  for (float v : rect) out.push_back(std::isfinite(v) ? Json(v) : Json());
  return out;
}

}  // namespace companion
