// menubar/limits/selftest.h: the usage-limits diagnostic that
// VORO_LIMITS_SELFTEST starts instead of the app: it asks the daemon for
// the providers' limits, follows the readings until none is refreshing,
// reports each on standard error ("[limits] ..." lines) and draws two
// snapshots: "<prefix>-live.png" of the live readings, when there are any,
// and "<prefix>-states.png" of fixed sample providers showing every state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/limits.h"
#include "core/result.h"

namespace limits {

// The diagnostic. A daemon that cannot be reached is reported, not failed:
// only the snapshots' errors ("could not write <path>") fail it.
Status self_test(std::string_view prefix);

// The sample providers of the states image, at `now` (Unix ms).
std::vector<proto::ProviderLimits> sample_providers(std::uint64_t now);

// "[limits] <agent> <plan> <status>: <label> <n>%, ..." without the prefix.
std::string provider_line(const proto::ProviderLimits& provider);

// A picture of the limits rows of a menu for `providers` at `now`, light and
// dark side by side, as PNG at `path`.
Status snapshot(const std::vector<proto::ProviderLimits>& providers, std::uint64_t now, const std::string& path);

}  // namespace limits
