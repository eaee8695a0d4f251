#include "core/proto/router.h"

#include <algorithm>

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
    o = std::move(*found);
    o.turns = std::max(o.turns, turns);
    outcomes.erase(found);
  }
  o.at = at_ms;
  switch (signal) {
    case Signal::Check: o.check = value; break;
    case Signal::Review: o.review = value; break;
    default: o.kept = value; break;
  }
  const bool full = outcomes.size() >= kMaxOutcomes;
  outcomes.push_back(std::move(o));
  if (full)
    outcomes.erase(outcomes.begin(), outcomes.end() - static_cast<std::ptrdiff_t>(kMaxOutcomes));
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
  if (auto written = proto::to_json(history, value); !written) return written;
  return versioned::save(file, History::kFileVersion, value);
}

}  // namespace router

VORO_CODEC(router::Outcome);
VORO_CODEC(router::History);
VORO_CODEC(router::Pick);
