// The board from its inputs: rows, counters, routes, quota lines, calm and
// night; then the cadence that decides what the phone is sent.
#include "core/departures/build.h"

#include <time.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <set>

#include "core/agents/catalogue.h"
#include "core/i18n.h"
#include "core/live/live.h"
#include "core/procs.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace departures {
namespace {

// Slots are counted from the epoch, so a boundary is a multiple of 20 seconds whenever the stream
// began.
constexpr std::uint64_t kSlot = 20'000;
constexpr std::uint64_t kDay = 86'400'000;
// The limit is inclusive: at exactly 300'000 ms a merged flight still counts as merged, which is
// why next_change looks again at 300'001.
constexpr std::uint64_t kMergedFor = 300'000;
constexpr std::uint64_t kDim = 600'000;
constexpr std::uint64_t kClock = 7'200'000;

// A timestamp ahead of `now` has age 0; plain unsigned subtraction would wrap to a huge age and
// pass every time limit.
std::uint64_t since(std::uint64_t at, std::uint64_t now) { return now > at ? now - at : 0; }

// Unlike the RowState overload, this one counts a session waiting for input: it keeps the board
// awake, yet its NeedsYou row is not counted as en route.
bool is_active(proto::Status s) {
  return s == proto::Status::Starting || s == proto::Status::Working || s == proto::Status::NeedsInput;
}

bool any_active(const std::vector<proto::SessionInfo>& sessions) {
  return std::any_of(sessions.begin(), sessions.end(), [](const proto::SessionInfo& s) { return is_active(s.status); });
}

// Milliseconds since local midnight.
std::uint64_t into_day(std::uint64_t now) {
  // Both terms are reduced to under a day, but the sum can still be negative or exceed one, so the
  // return wraps it. At 01:00 UTC with an offset of -5 h, 3'600'000 - 18'000'000 = -14'400'000,
  // which wraps to 72'000'000, 20:00 of the day before.
  const std::int64_t shifted = static_cast<std::int64_t>(now % kDay) + local_offset_ms(now) % static_cast<std::int64_t>(kDay);
  const std::int64_t day = static_cast<std::int64_t>(kDay);
  return static_cast<std::uint64_t>(((shifted % day) + day) % day);
}

// A key whose unsigned order is the total order of floats: negative
// not-a-numbers first, positive ones last.
std::uint32_t total_order_key(float f) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(f);
  // Negative floats have all bits flipped so that a larger magnitude sorts lower; the others get
  // the top bit and land above them. -1.0f gives 0x407FFFFF and 1.0f gives 0xBF800000.
  return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

// Settled states show when the status began, flying ones the estimate marked with "~". The
// estimate is read as it stands, so update_estimate must have run for this session first.
std::string eta_text(RowState state, const proto::SessionInfo& s, const EtaMemory& memory) {
  switch (state) {
    case RowState::Docked:
    case RowState::Arrived:
    case RowState::Held:
    case RowState::Merged:
    case RowState::Ended:
    case RowState::Failed: return times::clock(s.status_since);
    case RowState::EnRoute:
    case RowState::Checking:
    case RowState::Rescheduled: return memory.estimate ? "~" + times::clock(*memory.estimate) : std::string();
    case RowState::NeedsYou: return i18n::translate("WAITING");
    default: return {};
  }
}

RowSub sub_of(RowState state, const proto::SessionInfo& s, const BoardInputs& inputs) {
  switch (state) {
    case RowState::Boarding:
    case RowState::EnRoute:
    case RowState::Checking:
    case RowState::Rescheduled: {
      SubRoute route;
      auto doing = inputs.doing.find(s.id);
      if (doing != inputs.doing.end()) route.doing = doing->second;
      // The map may hold an entry without a text, so the test is on the copied value. With an
      // empty plan but a live line, the row still gets a route, just without marks.
      if (s.plan.empty() && !route.doing) return SubNone{};
      for (const proto::PlanStep& step : s.plan) {
        route.marks.push_back(step.state);
        if (!route.step && step.state == proto::StepState::Doing) route.step = step.title;
      }
      return route;
    }
    case RowState::NeedsYou: {
      const std::string text = s.attention ? *s.attention : i18n::translate("Needs you");
      // The permission's own explanation is used only when its sentence is the very text being
      // shown; otherwise the attention text alone supplies the two lines.
      const live::Lines lines = s.permission && s.permission->sentence == text ? live::explained_request(*s.permission)
                                                                               : live::request(text);
      return SubRequest{lines.first, lines.second};
    }
    case RowState::Arrived:
    case RowState::Merged: {
      SubArrived arrived{times::clock(s.status_since), {}, {}};
      auto working = inputs.working_since.find(s.id);
      // Without a known trip start the trip stays empty, and the display gets only the arrival
      // time.
      if (working != inputs.working_since.end()) arrived.trip = trip_text(working->second, s.status_since);
      if (s.last_message) {
        std::string preview = proto::preview(*s.last_message, 90);
        if (!preview.empty()) arrived.summary = std::move(preview);
      }
      return arrived;
    }
    case RowState::Held: return SubHeld{};
    default: return SubNone{};
  }
}

// Fills only the two counters that rows can tell; arrived_today stays 0 and the caller must set
// it. Counting rows rather than sessions lets next_board recount a partly updated board.
BoardCounts counts_of(const std::vector<BoardRow>& rows) {
  BoardCounts counts;
  for (const BoardRow& row : rows) {
    if (is_active(row.state)) ++counts.en_route;
    if (row.state == RowState::NeedsYou) ++counts.needs_you;
  }
  return counts;
}

// Counts over all sessions, with or without a row. An exit with no known code counts as a landing,
// a non-zero code does not, and a session without a finished turn is left out.
std::uint64_t arrived_today(const std::vector<proto::SessionInfo>& sessions, std::uint64_t now) {
  const std::uint64_t day = local_day_start(now);
  return static_cast<std::uint64_t>(std::count_if(sessions.begin(), sessions.end(), [&](const proto::SessionInfo& s) {
    const bool landed = s.status == proto::Status::Idle ||
                        (s.status == proto::Status::Exited && (!s.exit_code || *s.exit_code == 0));
    return landed && s.turns > 0 && s.status_since >= day;
  }));
}

std::vector<BoardRoute> routes_of(const BoardInputs& inputs, const std::map<proto::SessionId, std::string>& flights) {
  // These pointers refer to entries of `inputs.orchestrators`, so the map must not change while
  // they are in use. An empty plan has no unfinished step and is therefore not under way.
  std::vector<const std::pair<const std::filesystem::path, proto::OrchestratorState>*> under_way;
  for (const auto& entry : inputs.orchestrators) {
    const auto& plan = entry.second.plan;
    if (std::any_of(plan.begin(), plan.end(), [](const proto::PlanStep& p) { return p.state != proto::StepState::Done; })) {
      under_way.push_back(&entry);
    }
  }
  // Latest turn first; the path settles ties so that the same inputs give the same order and the
  // boards compare equal.
  std::sort(under_way.begin(), under_way.end(), [](const auto* a, const auto* b) {
    if (a->second.last_turn_at != b->second.last_turn_at) return a->second.last_turn_at > b->second.last_turn_at;
    return a->first < b->first;
  });
  std::vector<BoardRoute> routes;
  for (std::size_t i = 0; i < under_way.size() && i < 2; ++i) {
    routes.push_back(route_of(under_way[i]->first, under_way[i]->second, flights));
  }
  return routes;
}

// Mid-slot, a row changes only into or out of an urgent state.
bool replaces(RowState old_state, RowState new_state) {
  // EnRoute to Checking waits for the next slot, while EnRoute to NeedsYou, and NeedsYou back to
  // EnRoute, show at once.
  return is_urgent(old_state) || is_urgent(new_state);
}

}  // namespace

bool is_urgent(RowState s) {
  return s == RowState::NeedsYou || s == RowState::Arrived || s == RowState::Held || s == RowState::Merged ||
         s == RowState::Failed;
}

bool is_active(RowState s) {
  return s == RowState::Boarding || s == RowState::EnRoute || s == RowState::Checking || s == RowState::Rescheduled;
}

bool is_landing(RowState s) { return s == RowState::Arrived || s == RowState::Merged; }

std::vector<UsageLine> usage_lines(const BoardInputs& inputs) {
  std::vector<proto::AgentKind> kinds;
  for (const proto::SessionInfo& s : inputs.sessions) {
    // A kind may be listed several times; the list is only searched, so duplicates do no harm.
    if (s.status != proto::Status::Exited && s.status != proto::Status::Lost) kinds.push_back(s.agent.kind);
  }
  std::vector<UsageLine> lines;
  for (const proto::ProviderLimits& provider : inputs.limits) {
    if (std::find(kinds.begin(), kinds.end(), provider.agent) == kinds.end()) continue;
    const proto::LimitWindow* chosen = nullptr;
    for (const proto::LimitWindow& window : provider.windows) {
      if (window.scope) continue;
      // Picks the fullest window without a scope. The key makes a positive not-a-number outrank
      // every number, where a plain comparison would depend on the windows' order; of equal
      // windows the later wins.
      if (chosen == nullptr || total_order_key(window.used_percent) >= total_order_key(chosen->used_percent)) {
        chosen = &window;
      }
    }
    if (chosen == nullptr) continue;
    const std::string_view label = agents::entry(provider.agent).label;
    const float used = chosen->used_percent;
    UsageLine line;
    line.kind = provider.agent;
    // Keeps the label's first word; without a space, find gives npos and substr keeps the whole
    // label.
    line.label = std::string(label.substr(0, label.find(' ')));
    // Not-a-number is passed on instead of being clamped, and it never warns because its
    // comparison with 85 is false. Exactly 85 does not warn either.
    line.percent = std::isnan(used) ? used : std::clamp(used, 0.0f, 100.0f);
    line.warn = used > 85.0f;
    if (chosen->resets_at) line.renews = times::clock(*chosen->resets_at);
    lines.push_back(std::move(line));
  }
  return lines;
}

BoardRoute route_of(const std::filesystem::path& project, const proto::OrchestratorState& state,
                    const std::map<proto::SessionId, std::string>& flights) {
  BoardRoute route;
  const std::filesystem::path last = project.filename();
  if (!last.empty() && last != "." && last != "..") route.project = text::lossy_utf8(last.native());
  // The project's name stands in until a user message is found; the loop below searches from the
  // newest message back.
  route.request = route.project;
  for (auto it = state.messages.rbegin(); it != state.messages.rend(); ++it) {
    if (it->from == proto::Speaker::User) {
      route.request = proto::first_line(it->text, 60);
      break;
    }
  }
  std::optional<std::size_t> doing, todo;
  for (std::size_t i = 0; i < state.plan.size(); ++i) {
    const proto::PlanStep& step = state.plan[i];
    Mark mark{step.state, std::nullopt};
    if (step.agent) {
      auto code = flights.find(*step.agent);
      // The mark carries a flight code only when the step's agent is among the coded flights;
      // otherwise the note stays absent.
      if (code != flights.end()) mark.note = code->second;
    }
    route.marks.push_back(std::move(mark));
    if (step.state == proto::StepState::Doing && !doing) doing = i;
    if (step.state == proto::StepState::Todo && !todo) todo = i;
  }
  const std::optional<std::size_t> at = doing ? doing : todo;
  if (at) {
    route.position = i18n::translate("%{n} OF %{total}", {{"n", ordinal(*at + 1)}, {"total", state.plan.size()}});
  }
  return route;
}

std::int64_t local_offset_ms(std::uint64_t now) {
  const time_t seconds = static_cast<time_t>(now / 1000);
  std::tm tm{};
  // localtime_r fills the caller's own struct, so threads do not share a result. If the conversion
  // fails, the board falls back to UTC.
  if (::localtime_r(&seconds, &tm) == nullptr) return 0;
  return static_cast<std::int64_t>(tm.tm_gmtoff) * 1000;
}

std::uint64_t local_day_start(std::uint64_t now) {
  const std::uint64_t back = into_day(now) / 1000 * 1000;
  // A local midnight before the epoch becomes 0 instead of wrapping.
  return now > back ? now - back : 0;
}

std::uint8_t night_at(std::uint64_t now) {
  const std::uint64_t s = into_day(now);
  const std::uint64_t sec = s / 1000;
  if (s < 21'600'000) return 3;
  // From 06:00 the step is 2 for 20 seconds, 1 for the next 20, then 0. From 20:00 the line below
  // climbs the same way: 1, 2, then 3. The cap of 2 holds the final value for the rest of the
  // period.
  if (s < 72'000'000) return static_cast<std::uint8_t>(2 - std::min<std::uint64_t>(2, (sec - 21'600) / 20));
  return static_cast<std::uint8_t>(1 + std::min<std::uint64_t>(2, (sec - 72'000) / 20));
}

Calm calm_of(const BoardInputs& inputs, std::uint64_t now) {
  if (any_active(inputs.sessions)) return Calm::Awake;
  const std::uint64_t quiet = since(inputs.last_active, now);
  // The limits are exclusive here: at exactly 600'000 ms of quiet the board is already Dim, so
  // next_change needs no extra millisecond for them.
  if (quiet < kDim) return Calm::Awake;
  return quiet < kClock ? Calm::Dim : Calm::Clock;
}

Board build(BoardMemory& memory, const BoardInputs& inputs, std::uint64_t now) {
  // The first session of each id, as the seats name them.
  std::map<proto::SessionId, const proto::SessionInfo*> by_id;
  // emplace keeps the first session of an id and ignores later ones. The map holds pointers into
  // `inputs.sessions`, which must stay unchanged during the build.
  for (const proto::SessionInfo& s : inputs.sessions) by_id.emplace(s.id, &s);
  std::vector<const proto::SessionInfo*> seated;
  for (const proto::SessionId& id : seats(inputs.sessions, now)) seated.push_back(by_id.at(id));
  const std::map<proto::SessionId, std::string> flights = flight_codes(seated);

  Board board;
  for (const proto::SessionInfo* s : seated) {
    auto merged_at = inputs.merged_at.find(s->id);
    const bool merged = merged_at != inputs.merged_at.end() && since(merged_at->second, now) <= kMergedFor;
    // Creates the memory on first sight. The update must come before row_state, which takes
    // `late`, and before eta_text, which reads the estimate.
    EtaMemory& eta = memory.estimates[s->id];
    update_estimate(eta, *s, now);
    const std::optional<RowState> state = row_state(*s, eta.late, merged, now);
    if (!state) continue;
    BoardRow row;
    row.id = s->id;
    if (*state != RowState::Docked) {
      // Without a recorded trip start, the session's creation time serves as the departure.
      auto working = inputs.working_since.find(s->id);
      row.departure = times::clock(working != inputs.working_since.end() ? working->second : s->created_at);
    }
    auto code = flights.find(s->id);
    if (code != flights.end()) row.flight = code->second;
    row.kind = s->agent.kind;
    row.destination = s->display_name();
    row.pier = s->project_name();
    row.eta = eta_text(*state, *s, eta);
    row.state = *state;
    if (*state == RowState::NeedsYou) row.lamp = s->status_since;
    row.sub = sub_of(*state, *s, inputs);
    if (s->group) row.group = std::make_pair(s->group->id, s->group->kind);
    board.rows.push_back(std::move(row));
  }
  std::set<proto::SessionId> seat_ids;
  for (const proto::SessionInfo* s : seated) seat_ids.insert(s->id);
  // Forgets sessions that lost their seat, so the memory does not grow with every session seen.
  // Seats are compared, not rows: a seated session without a row keeps its estimate.
  std::erase_if(memory.estimates, [&](const auto& entry) { return !seat_ids.contains(entry.first); });
  // Docked rows move to the end; the stable partition keeps seat order within both groups.
  std::stable_partition(board.rows.begin(), board.rows.end(),
                        [](const BoardRow& row) { return row.state != RowState::Docked; });

  board.routes = routes_of(inputs, flights);
  board.usage = usage_lines(inputs);
  board.counts = counts_of(board.rows);
  board.counts.arrived_today = arrived_today(inputs.sessions, now);
  board.calm = calm_of(inputs, now);
  board.night = night_at(now);
  return board;
}

std::uint64_t next_change(BoardMemory& memory, const BoardInputs& inputs, std::uint64_t now) {
  // Building first also refreshes `memory.estimates`, which the loop below reads.
  const Board board = build(memory, inputs, now);
  // The next boundary strictly after `now`: 50'000 gives 60'000, and 60'000 itself gives 80'000.
  const std::uint64_t boundary = now / kSlot * kSlot + kSlot;
  std::uint64_t best = UINT64_MAX;
  auto consider = [&](std::uint64_t t) {
    if (t > now && t < best) best = t;
  };
  // The phone does not show this difference yet, so it is due at the boundary, when next_board
  // sends the whole board.
  if (memory.last && !(board == *memory.last)) consider(boundary);
  for (const proto::SessionInfo& s : inputs.sessions) {
    // The estimate of a working session with a plan is worked out from the current time too, so it
    // is looked at in each slot even without new messages.
    if (s.status == proto::Status::Working && !s.plan.empty()) consider(boundary);
    if (s.status == proto::Status::Idle && s.unread) consider(s.status_since + 900'001);
    if (s.status == proto::Status::Exited) consider(s.status_since + 1'800'001);
    if (s.status == proto::Status::Lost) consider(s.status_since + 300'001);
    auto eta = memory.estimates.find(s.id);
    // One millisecond past five minutes after the estimated arrival.
    if (eta != memory.estimates.end() && eta->second.estimate) consider(*eta->second.estimate + 300'001);
  }
  for (const auto& [id, at] : inputs.merged_at) consider(at + 300'001);
  if (!any_active(inputs.sessions)) {
    consider(inputs.last_active + kDim);
    consider(inputs.last_active + kClock);
  }
  const std::uint64_t day = local_day_start(now);
  for (std::uint64_t point : {0ull, 21'600'000ull, 72'000'000ull, 86'400'000ull}) {
    // Local midnight, 06:00, 20:00 and the next midnight, each with the two later 20-second steps
    // night_at uses; midnight is also when arrived_today starts over. The next midnight is always
    // ahead, so there is a time to return even on a quiet board.
    for (std::uint64_t step : {0ull, 20'000ull, 40'000ull}) consider(day + point + step);
  }
  return best;
}

std::optional<Board> next_board(BoardMemory& memory, const BoardInputs& inputs, std::uint64_t now) {
  Board fresh = build(memory, inputs, now);
  // The first board, and any within 1.5 seconds after a boundary, goes out whole, which leaves
  // room for a late wake-up: 61'200 is 1'200 into its slot and still counts.
  if (!memory.last || now % kSlot < 1'500) {
    if (memory.last && fresh == *memory.last) return std::nullopt;
    memory.last = fresh;
    return fresh;
  }
  const Board& last = *memory.last;
  if (fresh == last) return std::nullopt;
  // Mid-slot, the board last sent is the base, so routes, quota lines, night and rows that have
  // since vanished stay as shown until the boundary.
  Board merged = last;
  std::optional<std::size_t> handled;
  bool landing = false;
  for (const BoardRow& row : fresh.rows) {
    auto at = std::find_if(merged.rows.begin(), merged.rows.end(), [&](const BoardRow& r) { return r.id == row.id; });
    if (at != merged.rows.end()) {
      // A change within the same state, such as a new live line, also waits for the boundary.
      if (at->state != row.state && replaces(at->state, row.state)) {
        *at = row;
        landing = landing || is_landing(row.state);
      }
      handled = static_cast<std::size_t>(at - merged.rows.begin());
      continue;
    }
    BoardRow copy = row;
    // A flight first seen mid-slot enters as Boarding without an estimate and flips to its real
    // state with the others at the boundary.
    if (copy.state == RowState::EnRoute || copy.state == RowState::Checking || copy.state == RowState::Rescheduled) {
      copy.state = RowState::Boarding;
      copy.eta.clear();
    }
    landing = landing || is_landing(copy.state);
    // A new row goes right after the fresh row handled before it, or first if there is none. With
    // A and B shown and A, X, B fresh, X lands at index 1 and B is then found at 2. An index is
    // kept because insert can invalidate iterators.
    const std::size_t place = handled ? *handled + 1 : 0;
    merged.rows.insert(merged.rows.begin() + static_cast<std::ptrdiff_t>(place), std::move(copy));
    handled = place;
  }
  // Recounted from the merged rows, so the counters agree with what is shown rather than with
  // changes still held back.
  const BoardCounts recounted = counts_of(merged.rows);
  merged.counts.en_route = recounted.en_route;
  merged.counts.needs_you = recounted.needs_you;
  merged.counts.arrived_today = landing ? fresh.counts.arrived_today : last.counts.arrived_today;
  // Waking shows at once; growing calmer waits for the boundary.
  if (last.calm != Calm::Awake && fresh.calm == Calm::Awake) merged.calm = Calm::Awake;
  if (merged == last) return std::nullopt;
  // `last` refers to the value replaced here, so each comparison with it must come before this
  // line. The memory changes only when a board is returned, which keeps it equal to the one last
  // handed out.
  memory.last = merged;
  return merged;
}

std::string machine_label(std::string_view computer_name) { return host::clean_computer_name(computer_name, "Mac"); }

}  // namespace departures
