// core/spin/tracker.h: notices an agent that spins its wheels, running the
// same action again and again and getting the same error every time.
//
// One SpinTracker per watched session. The daemon feeds it the session's
// chat items and clock ticks with the current time and carries out the
// SpinActions it returns (show a spin, update it, end it, learn from false
// alarms). The tracker is a plain value: no clock, no threads, no I/O; every
// time comes in as an argument, in unix milliseconds. Not thread-safe: its
// owner serialises the calls.
//
// The daemon sets `phase` (Open to LetGo, with `let_go_at`), `idle`,
// `config` and `stopped` directly; everything else moves only through the
// operations below.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/proto/activity.h"
#include "core/proto/chat.h"
#include "core/proto/session_parts.h"

namespace spin {

// The limits of one tracker, durations in ms. The defaults are the daemon's
// at false-alarm step 0.
struct SpinConfig {
  std::uint64_t retry_wait = 300000;    // a Retry attempt's first failure must be this old
  std::uint64_t fixes_wait = 900000;    // the same for a Fixes attempt
  std::uint64_t settle = 180000;        // time since the attempt reached `repeats`
  std::uint64_t moved_on = 180000;      // seen this long ago and tools used since: moved on
  std::uint64_t merge_window = 600000;  // an older latest failure starts the attempt over
  std::uint64_t quiet = 600000;         // this long without the failure: over
  std::uint32_t repeats = 3;            // failures at which an attempt is flagged

  friend bool operator==(const SpinConfig&, const SpinConfig&) = default;
};

// What the tracker asks of the daemon, applied in order.
struct Announce {  // a new episode
  intel::Spin spin;
  friend bool operator==(const Announce&, const Announce&) = default;
};
struct Update {  // the open episode's spin has new values
  intel::Spin spin;
  friend bool operator==(const Update&, const Update&) = default;
};
struct End {
  intel::SpinEnd end = intel::SpinEnd::Healed;
  // 0: soon after the announcement or the let-go (a false alarm); 1: any
  // end but Healed (a real spin); 2: a late heal, not counted.
  std::uint8_t outcome = 0;
  std::string key;
  friend bool operator==(const End&, const End&) = default;
};
using SpinAction = std::variant<Announce, Update, End>;
using SpinActions = std::vector<SpinAction>;

// The identity of an episode: "spin:" + session + ":" + 16 lower-case hex
// digits of FNV-1a 64 over what + "\n" + signature. The daemon's check spins
// use it too (what ".voro/check").
std::string episode_key(std::string_view session, std::string_view what, std::string_view signature);

// One failing action with one error signature.
struct Attempt {
  bool flagged = false;  // reached `repeats` failures
  std::uint64_t flagged_at = 0;
  std::string what;       // the action key
  std::string signature;  // the error signature
  std::string error;      // the latest failure summary, at most 200 characters
  std::optional<std::string> command;
  std::uint64_t first = 0;  // the first failure
  std::uint64_t last = 0;   // the latest failure
  std::uint64_t seen = 0;   // when the latest failure was processed
  std::uint32_t count = 0;
  std::uint32_t first_edit = 0;  // the tracker's edit count at the first failure
  std::uint32_t last_edit = 0;   // ... and at the latest
  bool fixes = false;            // edits came between the previous and the latest failure

  friend bool operator==(const Attempt&, const Attempt&) = default;
};

// The episode's state; the numbers are the daemon's.
enum class Phase : std::uint8_t { Open = 0, LetGo = 1, None = 2 };

class SpinTracker {
 public:
  // An empty tracker for session `session` (its id as text, used in keys).
  SpinTracker(std::string session, SpinConfig config);

  // Takes one chat item. `replay`: the daemon reads the transcript afresh
  // from its start; attempts then follow the items' times and no action
  // comes out.
  SpinActions observe(const chat::ChatItem& item, std::uint64_t now, bool replay);
  // Announces a ripe attempt, or ends an episode the agent has left behind.
  SpinActions tick(std::uint64_t now, bool replay);
  // Ends the open episode with `end`; empty without one.
  SpinActions end_episode(intel::SpinEnd end, std::uint64_t now);
  // Forgets the episode (without an action) and everything seen; keeps the
  // idle flag, the session and the config.
  void reset();
  // True when the open episode has `key`, or when an attempt with `key`
  // exists, which then opens the episode without an action (its counts and
  // times are not tested).
  bool adopt(std::string_view key, std::uint64_t now);
  // Ends the open episode as Stopped and never announces its key again
  // until the next reset.
  SpinActions stop(std::uint64_t now);

  // The open episode's key; empty in phase None.
  const std::string& episode() const { return episode_key_; }
  const std::string& session() const { return session_; }
  const std::vector<Attempt>& attempts() const { return attempts_; }
  std::uint32_t edits() const { return edits_; }

  // Set by the daemon.
  Phase phase = Phase::None;
  std::uint64_t let_go_at = 0;  // when phase LetGo began
  bool idle = false;            // every item is ignored while set
  SpinConfig config;
  std::set<std::string> stopped;  // episode keys never announced again

 private:
  void tool_result(const chat::ToolCall& call, std::uint64_t t, std::uint64_t s, SpinActions& out);
  void fail(const std::string& what, const std::optional<std::string>& command, std::string_view output,
            std::uint64_t t, std::uint64_t s, SpinActions& out);
  bool retried_since(const std::string& what, std::uint64_t since) const;
  bool ripe(const Attempt& a, std::uint64_t now) const;
  std::optional<intel::Spin> spin_of(const std::string& key, std::string_view what, std::string_view signature) const;
  void open(const Attempt& a, std::string key, std::uint64_t now);

  std::string session_;
  std::string episode_key_, episode_what_, episode_signature_;
  std::uint64_t announced_at_ = 0;
  std::uint64_t episode_last_ = 0;  // the latest failure of the episode's action
  bool moved_ = false;              // a newer item came since that failure
  std::vector<Attempt> attempts_;   // oldest first, at most 64
  std::set<std::string> seen_calls_;
  std::map<std::string, std::pair<std::string, std::uint64_t>> pending_;  // call id -> (action key, start)
  std::map<std::string, std::uint64_t> background_;                       // action key -> latest start
  std::uint64_t latest_ = 0;  // the latest tool item
  std::uint32_t edits_ = 0;   // successful edit calls
};

}  // namespace spin
