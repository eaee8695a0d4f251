/*
 * A turn first updates the session's own entry, then compares the changed paths with the other
 * entries under the same root, and last records the triples it answers, so that later turns leave
 * them out. Both containers belong to the caller and are changed in place without a lock.
 */
#include "cli/daemon/checkpoint/radar.h"

#include <algorithm>
#include <filesystem>

namespace vorod::checkpoint {
namespace {

bool among(const std::vector<std::string>& list, const std::string& path) {
  return std::find(list.begin(), list.end(), path) != list.end();
}

}  // namespace

bool same_root(const std::string& a, const std::string& b) {
  auto clean = [](std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // lexically_normal keeps a trailing slash, so "/w/p/" would differ from "/w/p" without the
    // loop above. Links are not resolved.
    return std::filesystem::path(p).lexically_normal();
  };
  return clean(a) == clean(b);
}

std::vector<RadarOverlap> radar_turn(Radar& radar, Reported& reported, const proto::SessionId& a,
                                     const std::string& top, const std::vector<std::string>& changed,
                                     std::uint64_t now) {
  // Both values are unsigned: a `now` of 5000 gives 0 here, where a plain subtraction would wrap
  // and expire every record.
  const std::uint64_t cutoff = now > kRadarWindow ? now - kRadarWindow : 0;
  RadarEntry& mine = radar[a];
  mine.top = top;
  std::erase_if(mine.touched, [&](const TouchedFile& t) { return t.at < cutoff || among(changed, t.path); });
  for (const std::string& path : changed) mine.touched.push_back({now, path});

  std::vector<RadarOverlap> found;
  for (const auto& [b, entry] : radar) {
    if (b == a || !same_root(entry.top, top)) continue;
    // Ordered ids give one key per pair, whichever of the two sessions ends its turn.
    const auto& [lo, hi] = a < b ? std::pair(a, b) : std::pair(b, a);
    RadarOverlap overlap{b, {}};
    for (const std::string& path : changed) {
      bool touched = std::any_of(entry.touched.begin(), entry.touched.end(),
                                 [&](const TouchedFile& t) { return t.path == path && t.at >= cutoff; });
      if (touched && !reported.contains({lo, hi, path})) overlap.files.push_back(path);
    }
    if (!overlap.files.empty()) found.push_back(std::move(overlap));
  }
  for (const RadarOverlap& o : found) {
    const auto& [lo, hi] = a < o.with ? std::pair(a, o.with) : std::pair(o.with, a);
    for (const std::string& path : o.files) reported.insert({lo, hi, path});
  }
  return found;
}

void radar_forget(Radar& radar, Reported& reported, const proto::SessionId& session) {
  radar.erase(session);
  // The id can stand on either side of a triple.
  std::erase_if(reported, [&](const auto& t) { return std::get<0>(t) == session || std::get<1>(t) == session; });
}

}  // namespace vorod::checkpoint
