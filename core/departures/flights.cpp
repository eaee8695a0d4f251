// Flight codes, the arrival estimate and the state of each row.
#include <algorithm>
#include <set>

#include "core/departures/build.h"
#include "core/i18n.h"

namespace departures {
namespace {

// These durations are in milliseconds, like the timestamps they are compared with. This one is
// both the grid that estimates are rounded up to and the slack allowed before a flight counts as
// late.
constexpr std::uint64_t kFiveMinutes = 300'000;
constexpr std::uint64_t kEightHours = 28'800'000;
constexpr std::uint64_t kDocksAfter = 900'000;
// Used by both seated and row_state with the same strict comparison, so a row keeps its seat
// exactly as long as it has a state. The same holds for kLostShownFor.
constexpr std::uint64_t kEndedShownFor = 1'800'000;
constexpr std::uint64_t kLostShownFor = 300'000;
// Root numbers run from 100 to 999: a probe past them all finds none free.
constexpr std::uint32_t kNumbers = 900;

// Gives 0 when `at` lies ahead of `now`; a plain unsigned subtraction would wrap to a huge age and
// make fresh rows vanish.
std::uint64_t since(std::uint64_t at, std::uint64_t now) { return now > at ? now - at : 0; }

// The id breaks ties on creation time, so the order doesn't depend on how the sessions arrived.
bool seat_order(const proto::SessionInfo* a, const proto::SessionInfo* b) {
  if (a->created_at != b->created_at) return a->created_at < b->created_at;
  return a->id < b->id;
}

}  // namespace

// 32-bit FNV-1a: the xor comes before the multiply, and the product wraps. The same id gives the
// same hash in each run, which keeps flight numbers steady across restarts.
std::uint32_t fnv1a(const proto::SessionId& id) {
  std::uint32_t h = 2166136261u;
  for (std::uint8_t byte : id.bytes) {
    h ^= byte;
    h *= 16777619u;
  }
  return h;
}

// Roots are numbered first, in seat order, then children borrow their parent's three digits and
// add a letter. A session may be missing from the result, so callers must handle a lookup that
// finds nothing.
std::map<proto::SessionId, std::string> flight_codes(const std::vector<const proto::SessionInfo*>& seated) {
  std::vector<const proto::SessionInfo*> order = seated;
  std::stable_sort(order.begin(), order.end(), seat_order);
  std::set<proto::SessionId> present;
  for (const proto::SessionInfo* s : order) present.insert(s->id);

  std::map<proto::SessionId, std::string> codes;
  std::vector<bool> taken(kNumbers, false);
  std::vector<const proto::SessionInfo*> waiting;
  for (const proto::SessionInfo* s : order) {
    // A child whose parent isn't seated falls through and is numbered as a root.
    if (s->parent && present.count(*s->parent)) {
      waiting.push_back(s);
      continue;
    }
    // A hash that leaves 372 gives "472". If that number is taken, the probe moves to the next one
    // and wraps from 899 back to 0, so an earlier session in seat order keeps its number.
    std::uint32_t n = fnv1a(s->id) % kNumbers;
    std::uint32_t tries = 0;
    while (taken[n] && tries < kNumbers) {
      n = (n + 1) % kNumbers;
      ++tries;
    }
    // Every number is given: this flight goes without one.
    if (taken[n]) continue;
    taken[n] = true;
    codes[s->id] = std::to_string(n + 100);
  }

  std::map<proto::SessionId, std::uint32_t> children;
  // A child can only be named once its parent is, so deeper levels may need further rounds. The
  // loop ends when a round names nobody, which covers parents that got no number and parent links
  // that form a circle.
  while (!waiting.empty() && !codes.empty()) {
    std::vector<const proto::SessionInfo*> still;
    for (const proto::SessionInfo* child : waiting) {
      auto parent = codes.find(*child->parent);
      if (parent == codes.end()) {
        still.push_back(child);
        continue;
      }
      std::uint32_t& count = children[*child->parent];
      // Only the digits are taken, so a child of "472A" also starts from "472". The letter counts
      // the direct parent's children: the first gets A, the second B, and the 27th A again.
      std::string code = parent->second.substr(0, 3);
      code.push_back(static_cast<char>('A' + count % 26));
      ++count;
      codes[child->id] = std::move(code);
    }
    if (still.size() == waiting.size()) break;
    waiting = std::move(still);
  }
  return codes;
}

// Takes the median time between completed steps as the length of each step still to come. With
// steps done at minutes 10 and 20, one under way since 20, two to do and a plan begun at 0, the
// median is 10; at minute 24 the estimate is 24 + 20 + 6 = 50.
std::optional<std::uint64_t> eta_raw(const proto::SessionInfo& session, std::uint64_t now) {
  const std::vector<proto::PlanStep>& plan = session.plan;
  if (plan.empty() || session.plan_since.size() != plan.size()) return std::nullopt;
  std::vector<std::uint64_t> done;
  std::uint64_t pending = 0;
  std::optional<std::uint64_t> current;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const std::uint64_t at = session.plan_since[i];
    switch (plan[i].state) {
      // One blocked step is enough to withhold an estimate.
      case proto::StepState::Blocked: return std::nullopt;
      case proto::StepState::Done: done.push_back(at); break;
      case proto::StepState::Todo: ++pending; break;
      // With several steps under way, the one that began earliest sets the time already spent.
      case proto::StepState::Doing: current = current ? std::min(*current, at) : at; break;
    }
  }
  // Two completions are the least that give a median here, and a plan with nothing left needs no
  // arrival. This check also keeps `pending - 1` below from wrapping.
  if (done.size() < 2 || (pending == 0 && !current)) return std::nullopt;
  std::sort(done.begin(), done.end());
  const std::uint64_t start = *std::min_element(session.plan_since.begin(), session.plan_since.end());
  std::vector<std::uint64_t> durations;
  std::uint64_t previous = start;
  for (std::uint64_t at : done) {
    durations.push_back(since(previous, at));
    previous = at;
  }
  std::sort(durations.begin(), durations.end());
  const std::size_t mid = durations.size() / 2;
  const std::uint64_t m = durations.size() % 2 == 1 ? durations[mid] : (durations[mid - 1] + durations[mid]) / 2;
  // With no step under way, the next one to do is treated as begun at the last completion, so it
  // leaves the count of full steps.
  const std::uint64_t remaining = current ? pending : pending - 1;
  const std::uint64_t spent = since(current ? *current : done.back(), now);
  // A step that overruns the median still adds a quarter of it, so the estimate never falls to the
  // present moment while work remains.
  const std::uint64_t t = now + m * remaining + std::max(m > spent ? m - spent : 0, m / 4);
  const std::uint64_t rounded = (t + kFiveMinutes - 1) / kFiveMinutes * kFiveMinutes;
  // `rounded` is not below `now`, because rounding goes upward from a time that is at least `now`.
  if (rounded - now > kEightHours) return std::nullopt;
  return rounded;
}

void update_estimate(EtaMemory& memory, const proto::SessionInfo& session, std::uint64_t now) {
  // Waiting for an answer freezes the memory, including the late flag; leaving work for another
  // status clears both.
  if (session.status == proto::Status::NeedsInput) return;
  if (session.status != proto::Status::Working) {
    memory = EtaMemory{};
    return;
  }
  const std::optional<std::uint64_t> fresh = eta_raw(session, now);
  // Once set here, `late` stays through later estimates until the status resets the memory. The
  // missed estimate is replaced even when there is no fresh one.
  if (memory.estimate && now > *memory.estimate + kFiveMinutes) {
    memory.late = true;
    memory.estimate = fresh;
  } else if (memory.estimate && fresh) {
    const std::uint64_t gap = *memory.estimate > *fresh ? *memory.estimate - *fresh : *fresh - *memory.estimate;
    if (gap >= kFiveMinutes) memory.estimate = fresh;
  } else {
    memory.estimate = fresh;
  }
}

// The result points into `sessions`, so it must not outlive that vector or be used after the
// vector changes.
std::vector<const proto::SessionInfo*> seated(const std::vector<proto::SessionInfo>& sessions, std::uint64_t now) {
  std::vector<const proto::SessionInfo*> kept;
  for (const proto::SessionInfo& s : sessions) {
    const std::uint64_t age = since(s.status_since, now);
    if (s.status == proto::Status::Exited && age > kEndedShownFor) continue;
    if (s.status == proto::Status::Lost && age > kLostShownFor) continue;
    kept.push_back(&s);
  }
  std::stable_sort(kept.begin(), kept.end(), seat_order);
  return kept;
}

std::vector<proto::SessionId> seats(const std::vector<proto::SessionInfo>& sessions, std::uint64_t now) {
  std::vector<proto::SessionId> ids;
  for (const proto::SessionInfo* s : seated(sessions, now)) ids.push_back(s->id);
  return ids;
}

// None means the row has left the board. Within a status the order of the checks is the priority:
// a running check hides lateness, a merge or an unread result.
std::optional<RowState> row_state(const proto::SessionInfo& s, bool late, bool merged, std::uint64_t now) {
  const std::uint64_t elapsed = since(s.status_since, now);
  const bool checking = s.check == proto::CheckState::Running;
  switch (s.status) {
    case proto::Status::Starting: return RowState::Boarding;
    case proto::Status::NeedsInput: return RowState::NeedsYou;
    case proto::Status::Working:
      if (checking) return RowState::Checking;
      return late ? RowState::Rescheduled : RowState::EnRoute;
    case proto::Status::Idle:
      if (checking) return RowState::Checking;
      if (merged) return RowState::Merged;
      if (s.check == proto::CheckState::Failed) return RowState::Held;
      // An unread result shows as arrived up to and including 15 minutes, then docks; one already
      // read docks at once.
      if (s.unread && elapsed <= kDocksAfter) return RowState::Arrived;
      return RowState::Docked;
    case proto::Status::Exited:
      if (elapsed > kEndedShownFor) return std::nullopt;
      // An exit without a known code counts as a normal end.
      if (s.exit_code && *s.exit_code != 0) return RowState::Failed;
      return RowState::Ended;
    case proto::Status::Lost:
      if (elapsed > kLostShownFor) return std::nullopt;
      return RowState::Interrupted;
  }
  return std::nullopt;
}

std::string trip_text(std::uint64_t start, std::uint64_t at) {
  // Half a minute is added so that the divisions round to the nearest minute: 59 min 30 s becomes
  // "1 h 00", and ten seconds is lifted to 1 min.
  const std::uint64_t r = since(start, at) + 30'000;
  if (r < 3'600'000) return i18n::translate("%{n} min trip", {{"n", std::max<std::uint64_t>(1, r / 60'000)}});
  const std::uint64_t minutes = (r / 60'000) % 60;
  const std::string m = (minutes < 10 ? "0" : "") + std::to_string(minutes);
  return i18n::translate("%{h} h %{m} trip", {{"h", r / 3'600'000}, {"m", m}});
}

std::string ordinal(std::uint64_t n) {
  std::string_view key = "%{n}TH";
  // 11, 12 and 13 keep TH, as do 111 to 113, while 21 takes ST.
  if (n % 100 < 11 || n % 100 > 13) {
    switch (n % 10) {
      case 1: key = "%{n}ST"; break;
      case 2: key = "%{n}ND"; break;
      case 3: key = "%{n}RD"; break;
      default: break;
    }
  }
  return i18n::translate(key, {{"n", n}});
}

}  // namespace departures
