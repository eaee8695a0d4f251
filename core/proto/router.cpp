/*
 * Keeps the outcome list bounded and in order of last change, reduces a provider's limit windows
 * to one headline, and moves the history to and from a versioned JSON file. record() changes
 * memory only, so a caller must save() afterwards for load() to see it.
 */
#include "core/proto/router.h"

#include <algorithm>
#include <bit>

#include <nlohmann/json.hpp>

#include "core/proto/codec.h"
#include "core/versioned.h"

namespace router {

void History::record(const proto::SessionId& session, proto::AgentKind agent, TaskKind kind, std::uint32_t turns,
                     std::uint64_t at_ms, Signal signal, bool value) {
  Outcome o{session, agent, kind, 0, turns, std::nullopt, std::nullopt, std::nullopt};
  auto found = std::find_if(outcomes.begin(), outcomes.end(),
                            [&](const Outcome& x) { return x.session.bytes == session.bytes; });
  if (found != outcomes.end()) {
    // Moved out before erase() invalidates `found`.
    o = std::move(*found);
    o.turns = std::max(o.turns, turns);
    outcomes.erase(found);
  }
  // Stored as given: list order follows the calls, not `at`.
  o.at = at_ms;
  switch (signal) {
    case Signal::Check: o.check = value; break;
    case Signal::Review: o.review = value; break;
    default: o.kept = value; break;
  }
  // Tested after the erase above: at 300 outcomes a known session leaves 299 and drops nothing,
  // while a new one makes 301 and drops the first.
  const bool full = outcomes.size() >= kMaxOutcomes;
  outcomes.push_back(std::move(o));
  if (full)
    outcomes.erase(outcomes.begin(), outcomes.end() - static_cast<std::ptrdiff_t>(kMaxOutcomes));
}

namespace {

// The key under which floats sort in the IEEE total order.
std::int32_t total_order_key(float f) {
  auto k = std::bit_cast<std::int32_t>(f);
  // Negative floats have larger bits for larger magnitudes, so flipping all but the sign reverses
  // them: -0.0 becomes -1, just below +0.0 at 0.
  return k < 0 ? k ^ 0x7FFFFFFF : k;
}

}  // namespace

std::optional<Headline> tightest_window(const proto::ProviderLimits& limits) {
  const proto::LimitWindow* top = nullptr;
  bool blocked = false;
  for (const proto::LimitWindow& w : limits.windows) {
    if (w.scope) continue;
    blocked = blocked || w.blocked;
    if (!top || total_order_key(w.used_percent) >= total_order_key(top->used_percent)) top = &w;
  }
  if (!top) return std::nullopt;
  return Headline{top->label, top->used_percent, blocked};
}

Result<History> load(const std::filesystem::path& file) {
  // The saved form has not changed since the file had no version.
  auto unchanged = [](std::uint32_t, versioned::Json&) -> Status { return {}; };
  auto loaded = versioned::load<History>(file, History::kFileVersion, unchanged,
                                         [](const versioned::Json& v) { return proto::from_json<History>(v); });
  if (!loaded) return std::move(loaded).error();
  return loaded->value_or(History{});
}

Status save(const std::filesystem::path& file, const History& history) {
  nlohmann::ordered_json value;
  // A failed encoding returns before versioned::save is reached.
  if (auto written = proto::to_json(history, value); !written) return written;
  return versioned::save(file, History::kFileVersion, value);
}

}  // namespace router

VORO_CODEC(router::Outcome);
VORO_CODEC(router::History);
VORO_CODEC(router::Pick);
