// cli/daemon/checkpoint/radar.h: the overlap radar, which files each agent of
// a work tree changed in the last two hours, and the pairs already told about
// a file. Plain values: the checkpoint worker owns them and acts on what a
// turn end finds.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/proto/ids.h"

namespace vorod::checkpoint {

inline constexpr std::uint64_t kRadarWindow = 7200000;

struct TouchedFile {
  std::uint64_t at = 0;
  std::string path;
};
struct RadarEntry {
  std::string top;
  std::vector<TouchedFile> touched;
};
using Radar = std::map<proto::SessionId, RadarEntry>;
// (lower session id, higher session id, path) already reported.
using Reported = std::set<std::tuple<proto::SessionId, proto::SessionId, std::string>>;

struct RadarOverlap {
  proto::SessionId with;
  std::vector<std::string> files;
};

// Notes the turn of `a` in `top` that changed `changed` at `now`, and answers
// the other sessions of the same work tree that changed one of those files
// within the window, with the files not yet reported for that pair (now
// marked reported).
std::vector<RadarOverlap> radar_turn(Radar& radar, Reported& reported, const proto::SessionId& a,
                                     const std::string& top, const std::vector<std::string>& changed,
                                     std::uint64_t now);

// Whether two work-tree roots are the same folder, compared by components.
bool same_root(const std::string& a, const std::string& b);

// Forgets the session's entry and every reported triple that names it.
void radar_forget(Radar& radar, Reported& reported, const proto::SessionId& session);

}  // namespace vorod::checkpoint
