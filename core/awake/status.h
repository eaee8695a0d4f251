// core/awake/status.h: the longer keep-awake explanations built on the
// verdict (verdict.h): the detail line, the command line's note lines, the
// phone's variants and the power text. Pure functions, like verdict.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/awake.h"

namespace awake {

// A terminal command counts for one hour.
inline constexpr std::uint64_t kTerminalLimitMs = 3'600'000;

// What else holds the computer awake and how the battery stands, or why it
// may sleep; none when there is nothing to add.
std::optional<std::string> detail(const AwakeState& state);
// detail() of the state without its Phone reasons, as the phone shows it.
std::optional<std::string> phone_detail(const AwakeState& state);
// Up to three secondary lines: heat, silent sessions, long commands, a past
// sleep, the screen, the battery floor, other holders, in that order.
std::vector<std::string> notes(const AwakeState& state, std::uint64_t now);
// "Mac asleep since 14:05 (lid closed). 2 agents stay stopped until it
// wakes."; none without an episode or once it has woken.
std::optional<std::string> asleep_line(const std::optional<SleepEpisode>& episode);
// " (lid closed)", " (low battery)", " (on battery)" or "".
std::string reason_suffix(const SleepCause& cause);
// "on AC power" or "battery 40%"; none while the charge is unknown.
std::optional<std::string> power_label(const Power& power);

}  // namespace awake
