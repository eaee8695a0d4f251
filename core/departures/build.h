// core/departures/build.h: how a board is made from a stream's inputs. The
// builder is a pure function of the inputs, the time and the stream's
// estimate memory (which it updates); the cadence functions decide when to
// look again and which board to send, so that rows flip together on a
// 20-second rhythm while urgent rows show at once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/departures/board.h"

namespace departures {

// Flight codes of the seated sessions: three digits from the 32-bit FNV-1a
// hash of the id, the next free number on a collision; a child session its
// parent's first three characters and a letter. Roots past the 900th, and
// children whose parents form a loop, get no code.
std::map<proto::SessionId, std::string> flight_codes(const std::vector<const proto::SessionInfo*>& seated);
std::uint32_t fnv1a(const proto::SessionId& id);

// The arrival the finished plan steps point to, on a 5-minute boundary and
// at most 8 hours ahead; none when the plan cannot tell.
std::optional<std::uint64_t> eta_raw(const proto::SessionInfo& session, std::uint64_t now);
// Refreshes one seated session's memory by its status.
void update_estimate(EtaMemory& memory, const proto::SessionInfo& session, std::uint64_t now);

// The sessions that get a row, in seat order (created, then id).
std::vector<const proto::SessionInfo*> seated(const std::vector<proto::SessionInfo>& sessions, std::uint64_t now);
// Their ids.
std::vector<proto::SessionId> seats(const std::vector<proto::SessionInfo>& sessions, std::uint64_t now);

// The row state of a session; none when it has no row.
std::optional<RowState> row_state(const proto::SessionInfo& session, bool late, bool merged, std::uint64_t now);
// "%{n} min trip" or "%{h} h %{m} trip" for the span from `since` to `at`.
std::string trip_text(std::uint64_t since, std::uint64_t at);
// "1ST", "22ND", "113TH", translated.
std::string ordinal(std::uint64_t n);

// The quota lines of the providers whose agents are on the board.
std::vector<UsageLine> usage_lines(const BoardInputs& inputs);
// One orchestrator's plan as a route.
BoardRoute route_of(const std::filesystem::path& project, const proto::OrchestratorState& state,
                    const std::map<proto::SessionId, std::string>& flights);

// The local time zone's offset from UTC at `now`, in milliseconds.
std::int64_t local_offset_ms(std::uint64_t now);
// The start of the local day that holds `now`.
std::uint64_t local_day_start(std::uint64_t now);
// The darkness step at `now` (0 day to 3 night), with its 20-second steps.
std::uint8_t night_at(std::uint64_t now);
Calm calm_of(const BoardInputs& inputs, std::uint64_t now);

// A new board; updates `memory.estimates`, never `memory.last`.
Board build(BoardMemory& memory, const BoardInputs& inputs, std::uint64_t now);
// The earliest time after `now` at which the board may look different.
std::uint64_t next_change(BoardMemory& memory, const BoardInputs& inputs, std::uint64_t now);
// The board to send now, which becomes the last one; none when the phone
// already shows what it should.
std::optional<Board> next_board(BoardMemory& memory, const BoardInputs& inputs, std::uint64_t now);

// The split-flap spec the phone draws the board with; the status words are
// in the current language.
nlohmann::ordered_json flap_spec();

// The computer's name as the board shows it: trimmed, without a " (2)"
// suffix; "Mac" when nothing is left.
std::string machine_label(std::string_view computer_name);

}  // namespace departures
