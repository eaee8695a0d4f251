// cli/daemon/companion/records.h: what the daemon sends a phone's session,
// as the phone's records: one JSON record per message the phone follows
// (none for the rest), the session record, a live page's record and the
// header of a live frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/messages_fwd.h"

namespace proto {
struct SessionInfo;
struct LiveState;
struct SessionId;
}  // namespace proto

namespace companion {

// The phone's record of `message`, or none for a message it does not follow.
std::optional<nlohmann::ordered_json> event_json(proto::ServerMsg message);

// The phone's session record (null for a session the phone does not show).
nlohmann::ordered_json session_json(const proto::SessionInfo& session);

// The record of the live page of `agent`.
nlohmann::ordered_json live_json(const proto::SessionId& agent, const proto::LiveState& state);

// The header of a live frame of an agent's browser.
nlohmann::ordered_json frame_header(const proto::SessionId& agent, std::uint32_t seq, std::uint16_t width,
                                    std::uint16_t height, float css_width, float css_height);

// Four numbers, each null when not finite.
nlohmann::ordered_json rect_json(const std::array<float, 4>& rect);

}  // namespace companion
