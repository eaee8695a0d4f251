// core/awake/saved.h: awake.json, the part of the keep-awake state that
// outlives the daemon: the mode, the battery rule, the two switches, the
// temporary override, the stored holds and the last sleep. Everything else
// the driver computes again after a restart.
//
// The file is a versioned JSON object (core/versioned.h) at version 1: the
// keys of Saved in field order, then "version". A missing key reads as its
// default; a hold needs "id", "label", "end" and "since" and reads a missing
// "owner" as none; a key given twice refuses the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/awake.h"
#include "core/proto/ids.h"
#include "core/proto/record.h"
#include "core/result.h"

namespace awake {

// One stored hold: someone keeps the computer awake until `end`.
struct Hold {
  std::uint64_t id = 0;                   // unique among the stored holds
  std::optional<proto::SessionId> owner;  // the session that placed it
  std::string label;                      // shown as the Hold reason's label
  AwakeEnd end;
  std::uint64_t since = 0;  // when it was placed

  VORO_RECORD(Hold) {
    v("id", id);
    v("owner", owner);
    v("label", label);
    v("end", end);
    v("since", since);
  }
};

struct Saved {
  AwakeMode mode = AwakeMode::Agents;
  std::optional<AwakeTemp> temp;
  BatteryRule battery = BatteryRule::Down20;
  bool keep_screen = false;
  bool for_routines = false;
  std::vector<Hold> holds;
  std::optional<SleepEpisode> last_sleep;

  VORO_RECORD(Saved) {
    v("mode", mode, proto::or_default);
    v("temp", temp);
    v("battery", battery, proto::or_default);
    v("keep_screen", keep_screen, proto::or_default);
    v("for_routines", for_routines, proto::or_default);
    v("holds", holds, proto::or_default);
    v("last_sleep", last_sleep);
  }
};

inline constexpr std::uint32_t kSavedVersion = 1;

// Writes the hold as the object {"id", "owner", "label", "end", "since"}, in
// that order; fails only when the writer does.
Status write_hold(const Hold& hold, nlohmann::ordered_json& out);

// The file's text for `saved`: two-space indent, "version" last, no final
// line break.
std::string saved_text(const Saved& saved);

// awake.json at `path`: none when it does not exist. A file of another
// version is copied to <name>.v<n>.bak first; a file that does not read is
// moved aside as <name>.bad-<ms> and the error says where.
Result<std::optional<Saved>> load_saved(const std::filesystem::path& path);
// Replaces awake.json at `path` with `saved`, synced to disk.
Status save_saved(const std::filesystem::path& path, const Saved& saved);

// One more than the largest id among `holds`; 1 when there are none.
std::uint64_t next_hold_id(const std::vector<Hold>& holds);

}  // namespace awake

VORO_EXTERN_CODEC(awake::Hold);
VORO_EXTERN_CODEC(awake::Saved);
