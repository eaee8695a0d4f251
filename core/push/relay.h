// core/push/relay.h: what the push sender hands the cloud's push relay for a
// phone that is not connected: one body per encrypted payload, and the
// batch rule that keeps only a session's latest notice.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/ids.h"

namespace push {

// RFC 8030 urgencies, in index order.
enum class Urgency : std::uint8_t { VeryLow, Low, Normal, High };

// "very-low", "low", "normal", "high".
std::string_view urgency_text(Urgency urgency);

// {"endpoint", "ttl", "urgency", "topic" (null when none), "ciphertext"}: the
// ciphertext is the whole aes128gcm body in base64url without padding.
nlohmann::ordered_json relay_request(std::string_view endpoint, std::uint32_t ttl, Urgency urgency,
                                     const std::optional<std::string>& topic, std::string_view ciphertext);

// Appends `notice` to `batch`, first dropping the notices of its session
// already there (a notice of no session drops nothing). `session_of` gives a
// notice's optional session.
template <class Notice, class SessionOf>
void add_to_batch(std::vector<Notice>& batch, Notice notice, SessionOf session_of) {
  const std::optional<proto::SessionId> session = session_of(notice);
  if (session) {
    std::erase_if(batch, [&](const Notice& n) { return session_of(n) == session; });
  }
  batch.push_back(std::move(notice));
}

}  // namespace push
