// core/schedule/schedule.h: when a routine is due, and how it reads.
//
// A rule (proto::When) fires at local wall-clock minutes; the instants come
// from times::local_at, so a time that a daylight-saving change repeats fires
// once (its earlier instant) and one that the change skips fires after the
// gap. Everything here is pure: the present is an argument, the only other
// input is the process's time zone. Texts are translated through i18n.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/queue.h"

namespace schedule {

// Minutes of an Every rule: at least 15, at most 12 hours.
inline constexpr std::uint16_t kMinInterval = 15;
inline constexpr std::uint16_t kMaxInterval = 720;

// The distinct instants, ascending, at which the rule fires on the local day
// `days` after the local day of `at`. A one-time rule has none.
std::vector<std::uint64_t> occurrences(const proto::When& when, std::uint64_t at, std::int32_t days);
// The earliest occurrence strictly after `at`, looking nine local days ahead.
std::optional<std::uint64_t> next(const proto::When& when, std::uint64_t at);
// The latest occurrence at or before `at`, looking nine local days back.
std::optional<std::uint64_t> previous(const proto::When& when, std::uint64_t at);
// The routine's next run: none while paused; a one-time routine keeps its
// moment while it has not run past it, whatever `now` is.
std::optional<std::uint64_t> next_run(const proto::Schedule& routine, std::uint64_t now);
// One translated sentence that says what is wrong with a new rule, or none.
std::optional<std::string> check(const proto::When& when, std::uint64_t now);

// "every day at 08:30", "every 30 min, from 09:00 to 17:00, weekdays"; `now`
// decides whether a one-time rule's date shows its year.
std::string describe(const proto::When& when, std::uint64_t now);
std::string on_weekday(std::uint8_t weekday);
std::string every_weekday(std::uint8_t weekday);
// "Mon, Wed and Fri": the mask's days from Monday, Sunday last.
std::string day_list(std::uint8_t days);
// The routine's name, else the first line of its prompt, else the agent's label.
std::string title(const proto::Schedule& routine);

// A new routine with a fresh eight-digit id, created at `now`.
proto::Schedule make(proto::CreateRequest request, proto::When when, proto::ScheduleTarget target,
                     bool replace_previous, std::uint64_t now);
// Appends the run, folding a skip for the same session into the last skip and
// keeping the newest 20 runs.
void record_run(proto::Schedule& routine, proto::ScheduleRun run);

}  // namespace schedule
