// core/departures/board.h: the departures board, the airport-style view of
// the agent sessions that the daemon streams to the phone. Every session on
// the board is a flight (a row); a few lines sum up the fleet (orchestrator
// routes, provider quota lines, counters) and the board goes calm when
// nothing happens. A board is a plain value: built from a stream's private
// copy of the daemon state (`BoardInputs`), compared whole, and written as
// the exact JSON its display reads (`Board::to_json`).
//
// Times are wall-clock milliseconds since the Unix epoch; clock texts are
// the local time of day as HH:MM. Texts are translated in the language of
// the calling thread's lookups.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/departures/mark.h"
#include "core/proto/ids.h"
#include "core/proto/limits.h"
#include "core/proto/messages_fwd.h"
#include "core/proto/orchestrator.h"
#include "core/proto/record.h"
#include "core/proto/session.h"
#include "core/proto/session_parts.h"

namespace departures {

// A flight's state; the index is the split-flap spec's status entry minus one.
VORO_ENUM(RowState, Boarding, EnRoute, NeedsYou, Checking, Rescheduled, Arrived, Docked, Held, Merged, Ended, Failed,
          Interrupted, LastCall, Expired);
// The board's idle mode: someone flies, quiet for 10 minutes, quiet for 2 hours.
VORO_ENUM(Calm, Awake, Dim, Clock);

// The state's word on the flaps ("EN ROUTE"), translated.
std::string board_word(RowState state);
// Shown at once rather than at the next flip.
bool is_urgent(RowState state);
// Counted as flying.
bool is_active(RowState state);
// A landing makes the board take the new counters at once.
bool is_landing(RowState state);

// The row's second line.
struct SubNone {
  bool operator==(const SubNone&) const = default;
};
struct SubRoute {
  std::vector<proto::StepState> marks;  // every plan step's state, in plan order
  std::optional<std::string> step;      // the first Doing step's title
  std::optional<std::string> doing;     // what the agent does now
  bool operator==(const SubRoute&) const = default;
};
struct SubRequest {
  std::string lead;                    // "Wants to run"
  std::optional<std::string> command;  // what it asks for
  bool operator==(const SubRequest&) const = default;
};
struct SubArrived {
  std::string at;                      // HH:MM of the arrival
  std::string trip;                    // "12 min trip", or empty
  std::optional<std::string> summary;  // the last message's preview
  bool operator==(const SubArrived&) const = default;
};
struct SubHeld {
  bool operator==(const SubHeld&) const = default;
};
using RowSub = std::variant<SubNone, SubRoute, SubRequest, SubArrived, SubHeld>;

struct BoardRow {
  proto::SessionId id;
  std::string departure;    // HH:MM the trip began; empty when docked
  std::string flight;       // "472", "472A", or empty
  proto::AgentKind kind = proto::AgentKind::Claude;
  std::string destination;  // the session's display name
  std::string pier;         // its project's name
  std::string eta;          // "~HH:MM", "HH:MM", "WAITING" or empty
  RowState state = RowState::Boarding;
  std::optional<std::uint64_t> lamp;  // NeedsYou: waiting since
  RowSub sub;
  std::optional<std::pair<std::string, proto::GroupKind>> group;
  bool operator==(const BoardRow&) const = default;
};

// An orchestrator's plan under way, as a multi-leg route.
struct BoardRoute {
  std::string request;  // the user's latest request (60 characters), or the project's name
  std::string project;
  std::vector<Mark> marks;
  std::string position;  // "3RD OF 7", or empty
  bool operator==(const BoardRoute&) const = default;
};

// One provider's quota, as the board's badge shows it.
struct LimitBadge {
  proto::AgentKind kind = proto::AgentKind::Claude;
  std::string label;  // "Claude"
  float percent = 0;  // 0 to 100, or not a number
  std::optional<std::string> renews;  // HH:MM the window resets
  bool warn = false;                  // above 85 per cent
  // Not-a-number equals itself here, so a board with an unreadable quota
  // still equals the one sent before it and is not sent again and again.
  bool operator==(const LimitBadge& other) const;
};
using UsageLine = LimitBadge;

struct BoardCounts {
  std::uint64_t en_route = 0;
  std::uint64_t needs_you = 0;
  std::uint64_t arrived_today = 0;
  bool operator==(const BoardCounts&) const = default;
};

struct Board {
  std::vector<BoardRow> rows;
  std::vector<BoardRoute> routes;  // at most 2
  std::vector<UsageLine> usage;
  BoardCounts counts;
  Calm calm = Calm::Awake;
  std::uint8_t night = 0;  // 0 day, 3 night, 1 and 2 the steps between

  bool operator==(const Board&) const = default;
  // {"rows":…,"routes":…,"counts":…,"usage":…,"calm":…,"night":…}: every
  // key present, absent values as null. Cannot fail.
  nlohmann::ordered_json to_json() const;
};

// One badge, and the board's list of them.
nlohmann::ordered_json badge_to_json(const LimitBadge& badge);
nlohmann::ordered_json badges_to_json(const std::vector<LimitBadge>& badges);

// The board's private copy of the daemon state, kept by one stream.
struct BoardInputs {
  std::vector<proto::SessionInfo> sessions;  // the daemon's order, one per id
  std::vector<proto::ProviderLimits> limits;
  std::map<proto::SessionId, std::optional<std::string>> doing;  // the latest tool call's live line
  std::map<proto::SessionId, std::uint64_t> working_since;       // when the current trip began
  std::map<proto::SessionId, std::uint64_t> merged_at;
  std::map<std::filesystem::path, proto::OrchestratorState> orchestrators;
  std::uint64_t last_active = 0;  // the last time a session was starting, working or waiting

  // Folds one daemon message in; messages the board does not read change
  // nothing but `last_active`.
  void apply(const proto::ServerMsg& message, std::uint64_t now);
};

// What the builder remembers of a working flight's arrival estimate.
struct EtaMemory {
  std::optional<std::uint64_t> estimate;
  bool late = false;
};

// What a stream keeps between builds.
struct BoardMemory {
  std::optional<Board> last;  // the board last sent
  std::map<proto::SessionId, EtaMemory> estimates;  // the seated sessions only
};

}  // namespace departures
