// menubar/tests/island/model/sessions.h: small session records for the
// island model's tests.
#pragma once

#include <cstdint>
#include <string>

#include "core/proto/session.h"

namespace island_test {

// Tuesday 2025-12-30 10:00:00 UTC.
inline constexpr std::uint64_t kNow = 1'767'088'800'000;

inline proto::SessionId id_of(std::uint8_t n) {
  proto::SessionId id;
  id.bytes[15] = n;
  return id;
}

// Session n: named "sN" in project /p/app, created n seconds before kNow
// (the board seats older sessions first).
inline proto::SessionInfo session(std::uint8_t n, proto::Status status = proto::Status::Working,
                                  proto::AgentKind kind = proto::AgentKind::Claude, std::uint64_t since = kNow) {
  proto::SessionInfo s;
  s.id = id_of(n);
  s.agent.kind = kind;
  s.name = "s" + std::to_string(n);
  s.project = "/p/app";
  s.status = status;
  s.status_since = since;
  s.created_at = kNow - 1'000'000 + n * 1000;
  return s;
}

// Session n waiting on `attention`.
inline proto::SessionInfo asking(std::uint8_t n, std::string attention, std::uint64_t since = kNow,
                                 proto::AgentKind kind = proto::AgentKind::Claude) {
  auto s = session(n, proto::Status::NeedsInput, kind, since);
  s.attention = std::move(attention);
  return s;
}

}  // namespace island_test
