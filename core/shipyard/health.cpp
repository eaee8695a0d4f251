/*
 * Judges versions by the successes and failures counted for each. regression_of looks for a
 * capability that fails now but worked in an older version; rollback_target asks it first, then
 * searches the kept versions itself. Both read the caller's lists without changing them.
 */
#include "core/shipyard/health.h"

#include <algorithm>

#include "core/shipyard/versions.h"

namespace shipyard {
namespace {

const Seen* first_of(const std::vector<Seen>& seen, const std::string& version) {
  auto it = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.version == version; });
  return it == seen.end() ? nullptr : &*it;
}

// The newest older entry that worked by `worked`; the later one on equal versions.
template <class Worked>
std::optional<std::string> last_good(const std::vector<Seen>& seen, const std::string& current, Worked&& worked) {
  std::optional<std::string> best;
  for (const Seen& s : seen) {
    // Skipping equal versions too keeps `current` from becoming its own last good one.
    if (!worked(s) || compare_versions(s.version, current) >= 0) continue;
    if (!best || compare_versions(s.version, *best) >= 0) best = s.version;
  }
  return best;
}

}  // namespace

bool known_bad(const Seen& s) {
  // One failure is not enough: 0 good and 1 bad is not known bad, 0 and 2 is, and a single success
  // clears that capability.
  return (s.status_ok == 0 && s.status_bad > 1) || (s.resume_ok == 0 && s.resume_bad > 1);
}

std::optional<Regression> regression_of(const std::vector<Seen>& seen, const std::string& current) {
  const Seen* now = first_of(seen, current);
  if (!now) return std::nullopt;
  if (now->status_ok == 0 && now->status_bad > 1) {
    // With no older version that worked there is nothing to compare with, so the check moves on to
    // resuming.
    if (auto good = last_good(seen, current, [](const Seen& s) { return s.status_ok > 0; })) {
      return Regression{Capability::Status, current, *good};
    }
  }
  if (now->resume_ok == 0 && now->resume_bad > 1) {
    if (auto good = last_good(seen, current, [](const Seen& s) { return s.resume_ok > 0; })) {
      return Regression{Capability::Resume, current, *good};
    }
  }
  return std::nullopt;
}

std::optional<std::string> rollback_target(const std::string& current, const std::vector<std::string>& available,
                                           const std::vector<Seen>& seen) {
  if (std::optional<Regression> broke = regression_of(seen, current)) {
    if (std::find(available.begin(), available.end(), broke->last_good) != available.end()) return broke->last_good;
  }
  std::optional<std::string> best;
  for (const std::string& version : available) {
    if (compare_versions(version, current) >= 0) continue;
    const Seen* entry = first_of(seen, version);
    // A version without counters stays a candidate; only a recorded bad one is passed over.
    if (entry && known_bad(*entry)) continue;
    if (!best || compare_versions(version, *best) >= 0) best = version;
  }
  return best;
}

}  // namespace shipyard
