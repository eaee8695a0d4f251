// cli/daemon/forecast/log.h: the turn usage log, forecast.jsonl in the home
// folder. Each finished agent turn appends how long the agent worked, and
// each limits snapshot how full its quota windows were. From it the daemon
// estimates how many minutes a new session's first turn usually takes in a
// project, and how many points of a quota window a working minute uses.
//
// Appends are serialised by one lock that guards nothing else, so callers may
// hold a session's lock. Readers take no lock: a cut last line is skipped.
// Every 1000th append of a run cuts a file grown past 20000 lines to its
// last 15000. Nothing here reports an error: a log that cannot be written or
// read just gives no estimate.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/proto/session_parts.h"

namespace proto {
struct LimitWindow;
}

namespace forecast {

// One finished turn with working time.
struct Run {
  std::string project;
  std::uint64_t at = 0;
  std::uint64_t working_ms = 0;
  bool first = false;
  proto::AgentKind agent = proto::AgentKind::Claude;
  bool operator==(const Run&) const = default;
};

// One quota window's fill at one limits snapshot.
struct Reading {
  std::optional<std::uint64_t> resets_at;
  std::string window;
  std::uint64_t at = 0;
  float used = 0;
  bool operator==(const Reading&) const = default;
};

using Entry = std::variant<Run, Reading>;

using Timeline = std::deque<std::pair<std::uint64_t, proto::Status>>;

inline constexpr std::size_t kTrimEvery = 1000;
inline constexpr std::size_t kTrimAbove = 20000;
inline constexpr std::size_t kTrimKeep = 15000;

// The line of `entry` without its line feed; none when it cannot be written
// (a reading whose `used` is not a finite number is written with null and
// does not read back).
std::string encode(const Entry& entry);
// The entry of one line; none for a blank, cut or unknown line.
std::optional<Entry> decode(std::string_view line);

// The milliseconds spent Working since the last change to a status other
// than Working or NeedsInput, up to the newest change; time waiting in
// NeedsInput is left out.
std::uint64_t working_ms(const Timeline& timeline);

// At a turn's end: appends a Run unless the session is a terminal or the turn
// had no working time.
void record_turn(const std::string& project, proto::AgentKind agent, bool first, const Timeline& timeline);
// For each whole-account window of one provider's snapshot taken at `at`: a
// Reading, once per window and snapshot time in this run.
void record_limits(const std::vector<proto::LimitWindow>& windows, std::uint64_t at);

void append(const Entry& entry);
// The log's entries in file order; empty when it is missing or unreadable.
std::vector<Entry> load();

// Percentage points of `window` one working minute of `agent` uses, from the
// last 14 days before `now`; none with fewer than 5 usable reading pairs.
std::optional<float> usage_rate(const std::vector<Entry>& entries, std::string_view window,
                                proto::AgentKind agent, std::uint64_t now);
std::optional<float> usage_rate(std::string_view window, proto::AgentKind agent);

// The 20th, 50th and 80th percentiles (nearest rank) of a non-empty list.
std::array<std::uint32_t, 3> percentiles(std::vector<std::uint32_t> minutes);

// Low, middle and high minutes of the first turn of `agent` in `project`:
// none with fewer than 10 first turns, or when the recent history stopped
// predicting them (fewer than half of the last 20 within their range).
std::optional<std::array<std::uint32_t, 3>> first_turn_estimate(const std::vector<Entry>& entries,
                                                                 const std::string& project,
                                                                 proto::AgentKind agent);
std::optional<std::array<std::uint32_t, 3>> first_turn_minutes(const std::string& project, proto::AgentKind agent);
std::optional<std::pair<std::uint32_t, std::uint32_t>> first_turn_range(const std::string& project,
                                                                        proto::AgentKind agent);

}  // namespace forecast
