// core/proto/limits.h: the quota windows of one agent provider as the daemon
// knows them (ProviderLimits), sent to clients in the Limits message and kept
// in limits.json (indented JSON, a list of them). Plain values declared with
// core/proto/record.h.
//
// `used_percent` is a 32-bit float: four little-endian bytes on the wire, in
// JSON the shortest decimal that reads back to the same float (50.0 for 50).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/record.h"
#include "core/proto/session_parts.h"

namespace proto {

// One quota window of a provider.
struct LimitWindow {
  std::string id;
  std::string label;  // shown to the user, already translated ("Session (5h)")
  float used_percent = 0;  // 0 to 100; producers keep it finite
  std::optional<std::uint64_t> resets_at;
  std::optional<std::uint32_t> window_minutes;
  std::optional<std::string> scope;  // what a narrower window covers (a model); absent for the whole plan
  bool blocked = false;              // the provider reports the limit reached

  VORO_RECORD(LimitWindow) {
    v("id", id);
    v("label", label);
    v("used_percent", used_percent);
    v("resets_at", resets_at);
    v("window_minutes", window_minutes);
    v("scope", scope);
    v("blocked", blocked);
  }
};

// How current a provider's windows are. Stale and Unavailable carry the
// reason the latest reading failed.
struct LimitStatus {
  VORO_UNIT(Pending);
  VORO_UNIT(Live);
  struct Stale {
    std::optional<std::string> reason;
    VORO_RECORD(Stale) { v(reason); }
  };
  struct Unavailable {
    std::string reason;
    VORO_RECORD(Unavailable) { v(reason); }
  };
  VORO_VARIANTS(LimitStatus, Pending, Live, Stale, Unavailable);
};

struct ProviderLimits {
  AgentKind agent = AgentKind::Claude;
  std::optional<std::string> plan;
  std::vector<LimitWindow> windows;
  LimitStatus status;
  std::optional<std::uint64_t> updated_at;
  bool refreshing = false;  // a new reading is under way

  VORO_RECORD(ProviderLimits) {
    v("agent", agent);
    v("plan", plan);
    v("windows", windows);
    v("status", status);
    v("updated_at", updated_at);
    v("refreshing", refreshing);
  }
};

}  // namespace proto

VORO_EXTERN_CODEC(proto::LimitWindow);
VORO_EXTERN_CODEC(proto::LimitStatus);
VORO_EXTERN_CODEC(proto::ProviderLimits);
