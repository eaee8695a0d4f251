// cli/daemon/companion/requests.h: the parts of a phone request's reading
// that more than the dispatch uses: the live view's input (one phone input
// can be several events), the keep-awake change at a given time, and the
// request number of the phone's own artifact sign-in, whose answer the relay
// turns into the phone's "artifacts_login" record.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/awake_change.h"
#include "core/proto/live_input.h"

namespace companion {

// The request number of the phone's artifact sign-in.
inline constexpr std::uint64_t kPhoneArtifactRequest = 1;

// The live view input events of the phone's "input" object, in the order they
// are sent; none for an input the phone link does not know.
std::vector<proto::LiveInput> live_input(const nlohmann::ordered_json& input);

// The keep-awake change an "awake" request asks for at `now_ms`, or none.
std::optional<proto::AwakeChange> awake_change(const nlohmann::ordered_json& message, std::uint64_t now_ms);

}  // namespace companion
