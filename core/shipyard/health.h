// core/shipyard/health.h: what the counters of the versions seen say: whether
// the installed version broke a capability that an earlier version had, and
// which kept version to offer for going back. Pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/proto/installer.h"

namespace shipyard {

// A version is known bad for a capability when it never worked and failed
// more than once.
bool known_bad(const Seen& seen);
// The capability that `current` broke, with the newest older version in
// which it worked; notifications before resuming.
std::optional<Regression> regression_of(const std::vector<Seen>& seen, const std::string& current);
// The version to go back to among `available`: the last good one of a
// regression when it is kept, else the newest older one not known bad.
std::optional<std::string> rollback_target(const std::string& current, const std::vector<std::string>& available,
                                           const std::vector<Seen>& seen);

}  // namespace shipyard
