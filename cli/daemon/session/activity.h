// cli/daemon/session/activity.h: a session's complete activity log on disk,
// sessions/<id>/activity.jsonl: one compact JSON activity entry per line, in
// the order recorded, each already masked and time-stamped by the caller. The
// file has no header, no version and no limit; the daemon never rewrites it.
//
// The entry's JSON form belongs to the entry record; this module moves lines.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace activity {

// Appends `entry_json` and a line feed to the log of the session whose
// hyphenated id is `session_id`, creating its folder and the file (mode 0666
// before the umask) when missing. Every failure is swallowed: a full disk
// loses log lines but never disturbs the session. Requires: `entry_json` is
// one line. Callers serialise appends to one session (its own lock).
void append_file(std::string_view session_id, std::string_view entry_json);

// The entries of the session's log whose "at" is at least `since`, in file
// order. A line that is not a JSON object with an unsigned "at" (such as one
// cut short by a crash) is skipped; a missing file gives nothing; a read error
// ends the list with what was read.
std::vector<nlohmann::ordered_json> read_file(std::string_view session_id, std::uint64_t since);

}  // namespace activity
