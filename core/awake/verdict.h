// core/awake/verdict.h: what a keep-awake state means, in short texts. The
// daemon publishes one AwakeState; every client (the command line, the
// menu-bar app, the phone link) turns it into these texts in its own user's
// language, and the daemon names its sleep hold with assertion_name().
//
// Pure functions of their arguments: no state, no input or output. Texts
// are looked up by their English text in the core table; clock times are
// times::clock (local hh:mm).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/awake.h"

namespace awake {

enum class VerdictKind { Awake, CanSleep, AsUsual };

struct Verdict {
  VerdictKind kind = VerdictKind::CanSleep;
  std::optional<std::string> reason;  // translated: why held, or why it may sleep
  bool timed = false;                 // the reason reads as a time limit ("until 14:30")
};

// The decision: not holding gives CanSleep (with the battery's or "no agent
// working"), or AsUsual for mode Never without an override; holding gives
// Awake with the primary reason's text, when there is one.
Verdict verdict(const AwakeState& state);
// The reason the verdict used: under mode Never the first Temp, otherwise
// the first of `why`; null when there is none.
const Reason* primary_reason(const AwakeState& state);

// "Mac awake", "Mac can sleep" or "Mac sleeps as usual".
std::string title(const AwakeState& state);
// "Awake", "Awake: <r>", "Awake <r>" (timed), "Can sleep: <r>" or "Sleeps as usual".
std::string status_line(const AwakeState& state);
// "Voro: " and "awake", "awake <r>" or the reason: ASCII, at most 120 characters.
std::string assertion_name(const AwakeState& state);
// What sleep or the lid would do to the work; none when nothing to say.
std::optional<std::string> consequence(const AwakeState& state);
// "2 agents stop", "the check stops", "the queue stops", "the work stops".
std::string stops(const AwakeState& state);
// The override's end with a capital first letter; none without an override.
std::optional<std::string> temp_label(const AwakeState& state);

// "While the agents work", "Always", "Never" (menu items).
std::string mode_label(AwakeMode mode);
// "while the agents work", "always", "never" (inside sentences).
std::string mode_phrase(AwakeMode mode);

// "1 task", "%{n} tasks" (also for 0).
std::string task_count(std::uint32_t n);
// "1 agent", "3 terminals", "2 agents and 1 terminal"; empty for none.
std::string work_phrase(std::uint32_t agents, std::uint32_t terminals);
// "check running" for one, else "%{n} checks running".
std::string checks_running(std::uint32_t n);
// "until 14:30", "until the queue empties", "until the agents stop", "until
// the Orchestrator stops".
std::string end_label(const AwakeEnd& end);
// "", "a", "a and b", "a, b and c".
std::string join_and(const std::vector<std::string>& items);
// `text` made ASCII (quotes, dashes, the ellipsis and accented letters
// folded, anything else a space) and cut to `max` characters.
std::string ascii_text(std::string_view text, std::size_t max);

}  // namespace awake
