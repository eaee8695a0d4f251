/*
 * Chooses devices to park in two passes over one snapshot: idle ones first, then the surplus of
 * each platform by age.
 */
#include "core/device/policy.h"

#include <algorithm>

namespace device {

std::vector<proto::SessionId> pick_to_park(const std::vector<UpDevice>& up, std::uint64_t now) {
  std::vector<proto::SessionId> picked;
  std::vector<const UpDevice*> rest;
  for (const UpDevice& d : up) {
    // The first test keeps the unsigned subtraction from wrapping when the last use lies after
    // `now`.
    const bool idle = now >= d.last_used_at && now - d.last_used_at >= kIdleParkMs;
    if (idle && !d.watched && !d.busy) {
      picked.push_back(d.agent);
    } else {
      rest.push_back(&d);
    }
  }
  for (Platform platform : {Platform::Ios, Platform::Android}) {
    std::vector<const UpDevice*> mine;
    for (const UpDevice* d : rest) {
      if (d->platform == platform) mine.push_back(d);
    }
    std::stable_sort(mine.begin(), mine.end(),
                     [](const UpDevice* a, const UpDevice* b) { return a->last_used_at < b->last_used_at; });
    const std::size_t keep = platform == Platform::Ios ? 2 : 1;
    if (mine.size() <= keep) continue;
    // Protected devices still fill places: with four iPhones only the two oldest are candidates,
    // and a watched one is not replaced by a newer one.
    for (std::size_t i = 0; i + keep < mine.size(); ++i) {
      if (!mine[i]->watched && !mine[i]->busy) picked.push_back(mine[i]->agent);
    }
  }
  return picked;
}

}  // namespace device
