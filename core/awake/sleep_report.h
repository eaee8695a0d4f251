// core/awake/sleep_report.h: what the keep-awake feature tells the user after
// the computer slept while agents or terminals were working: when, what was
// stopped and why, in the user's language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/awake/verdict.h"
#include "core/proto/awake.h"

namespace awake {

// The wake notice: the title and body for a finished sleep; none while it
// lasts and none for an idle sleep. `now` names the days of long sleeps.
std::optional<std::pair<std::string, std::string>> sleep_report(const SleepEpisode& episode, std::uint64_t now);

}  // namespace awake
