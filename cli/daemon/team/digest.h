// cli/daemon/team/digest.h: short accounts of what sessions did, read from
// their activity logs and status histories: a session's current state and
// last answer, what it was asked up to a moment, and every agent that worked
// since a time with its working time (the input of the report of the day).
//
// Each holds one session's lock at a time, only while copying; files are
// read with no lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/activity.h"
#include "core/proto/session.h"

namespace team {

// How many of a session's newest activity entries a snapshot copies.
inline constexpr std::size_t kSnapshotEntries = 40;

struct SessionSnapshot {
  proto::SessionInfo info;
  std::vector<proto::ActivityEntry> entries;  // the newest 40 kept ones, oldest first
};

struct ActivitySummary {
  std::vector<std::string> prompts;
  std::optional<std::string> last_answer;
  std::uint32_t turns = 0;
};

struct DayDigest {
  proto::SessionInfo info;
  std::vector<proto::ActivityEntry> entries;  // from activity.jsonl, since the start time
  std::uint64_t worked_ms = 0;                // in status Working since the start time
};

// One snapshot per handle, in the handles' order: a copy of the session's
// info and its newest 40 activity entries. Takes each session's own lock in
// turn, only for its copy; the caller holds no other lock.
std::vector<SessionSnapshot> snapshot_sessions(const std::vector<vorod::SessionHandle>& sessions);

// Over the entries up to `until` (the walk stops at the first later one):
// the Prompt texts in order, the answer of the last TurnDone that has one,
// and the number of TurnDone entries.
ActivitySummary activity_until(const std::vector<proto::ActivityEntry>& entries, std::uint64_t until);

// Milliseconds in status Working between `since` and `now`, from a status
// history (time, new status), oldest first.
std::uint64_t worked_since(const std::vector<std::pair<std::uint64_t, proto::Status>>& history, std::uint64_t since,
                           std::uint64_t now);

// Whether kept activity shows work since `since`: its newest entry other
// than Started and Exited is at or after it.
bool active_since(const std::vector<proto::ActivityEntry>& entries, std::uint64_t since);

// Every live session but plain shells that was active or worked since
// `since`, in id order, with its activity read from its log.
std::vector<DayDigest> day_digests(vorod::DaemonState& state, std::uint64_t since);

}  // namespace team
