// cli/daemon/awake/policy.h: the keep-awake driver's rules as pure steps on
// plain values, so that every rule runs on a scripted clock and platform.
// awake.cpp gathers the inputs under their owners' locks, runs assess()
// before it takes the driver lock and step() under it, then saves, holds,
// broadcasts and sends notices as the outcome says.
//
// Times are ms since the Unix epoch. Nothing here reads a clock, a file or
// the system: the present is Inputs::now.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/awake/saved.h"
#include "core/proto/awake.h"
#include "core/proto/queue.h"
#include "core/proto/session.h"

namespace awake {

// What the platform is asked to hold while the state is holding.
struct HoldRequest {
  std::string name;     // assertion_name() of the state: ASCII, at most 120 characters
  std::string details;  // the working labels joined with " - ": ASCII, at most 200
  bool keep_screen = false;
  bool operator==(const HoldRequest&) const = default;
};

// One reading of the platform.
struct Readings {
  Power power{true, std::nullopt, std::nullopt};
  std::optional<Lid> lid;
  bool hot = false;
};

// The driver's own state, one per daemon.
struct Driver {
  bool slept = false;  // a sleep was reported since the last update
  std::uint64_t readings_at = 0;
  Power power{true, std::nullopt, std::nullopt};
  std::optional<Lid> lid;
  bool readings_fresh = false;
  bool hot = false;
  Saved saved;
  std::uint64_t next_hold_id = 1;
  std::optional<AwakeState> last_state;
  std::vector<std::string> others;
  std::uint64_t others_at = 0;
  std::uint64_t on_battery_notice_at = 0;
  std::uint64_t last_work_at = 0;  // 0: never
  bool floor_reached = false;
  bool floor_warned = false;
  bool release_noticed = false;
  bool was_on_ac = true;
  bool save_failed = false;  // the last save failed: the next update writes again
  // What the last update counted, for the episode of a sleep.
  std::uint32_t working = 0;
  std::uint32_t terminals = 0;
};

// A new driver at `now` with `saved` as loaded (defaults when none).
Driver make_driver(Saved saved, std::uint64_t now);

// The fields of one session that an update reads, copied under the
// session's lock. Its project folder's text lives in the list's one buffer,
// so copying a session allocates nothing of its own.
struct SessionFacts {
  proto::SessionId id;
  proto::AgentKind kind = proto::AgentKind::Claude;
  proto::Status status = proto::Status::Starting;
  bool check_running = false;
  bool orchestrated = false;
  std::uint64_t status_since = 0;
  std::uint64_t last_output_at = 0;
  std::uint32_t project_at = 0;  // in SessionList's text
  std::uint32_t project_size = 0;
};
SessionFacts facts_of(const proto::SessionInfo& session);

// The sessions an update weighs, in the order given.
class SessionList {
 public:
  SessionList() = default;
  SessionList(const std::vector<proto::SessionInfo>& sessions);  // NOLINT: a list of records reads as one
  void reserve(std::size_t count);
  void push_back(const proto::SessionInfo& session);
  std::size_t size() const { return facts_.size(); }
  bool empty() const { return facts_.empty(); }
  const SessionFacts& operator[](std::size_t k) const { return facts_[k]; }
  std::vector<SessionFacts>::const_iterator begin() const { return facts_.begin(); }
  std::vector<SessionFacts>::const_iterator end() const { return facts_.end(); }
  // The session's project folder as text.
  std::string_view project(const SessionFacts& s) const { return {projects_.data() + s.project_at, s.project_size}; }

 private:
  std::vector<SessionFacts> facts_;
  std::string projects_;  // every session's project folder, one after another
};

// What an update copies from the rest of the daemon.
struct Inputs {
  std::uint64_t now = 0;
  SessionList sessions;  // in id order
  std::vector<std::filesystem::path> orchestrators;  // projects with an orchestrator entry
  std::vector<proto::QueuedTask> queue;
  std::vector<proto::Schedule> routines;
  bool phone_paired = false;
  std::uint64_t phone_seen = 0;  // last connection of the phone link; 0: never
  // The other holders, read anew for a Recheck; none otherwise.
  std::optional<std::vector<std::string>> others;
};

// The class of one session in an update.
enum class SessionClass { Agent, Terminal, LongCommand, Check, Silent, NotCounted };
SessionClass classify(const SessionFacts& session, std::uint64_t now);
SessionClass classify(const proto::SessionInfo& session, std::uint64_t now);

struct UpcomingRun {
  std::string title;
  std::uint64_t at = 0;
};

// Everything an update learns from its inputs before it takes the lock.
struct Assessment {
  std::uint64_t now = 0;
  std::optional<Reason::Orchestrator> orchestrator;
  std::uint32_t agents = 0, terminals = 0, checks = 0;  // outside the orchestrator's crew
  std::vector<std::string> projects;
  std::vector<std::string> labels;  // working labels, in session order
  std::vector<std::pair<std::string, std::uint64_t>> silent, long_commands;
  std::vector<proto::SessionId> live, busy, counted;  // ascending
  std::uint32_t needs_input = 0;
  std::uint32_t waiting_tasks = 0;
  // Tasks in progress: the session each runs in, none for one without.
  std::vector<std::optional<proto::SessionId>> in_progress;
  std::vector<UpcomingRun> upcoming;
  bool phone_paired = false;
  std::uint64_t phone_seen = 0;
  std::optional<std::vector<std::string>> others;
};
Assessment assess(const Inputs& inputs);

struct Notice {
  std::string title;
  std::string body;
  bool operator==(const Notice&) const = default;
};

struct Outcome {
  AwakeState state;
  bool changed = false;  // differs from the previous state (or there was none)
  bool save = false;     // awake.json must be written
  std::vector<Notice> notices;  // in the order to send, the wake notice last
  std::optional<HoldRequest> hold;  // set while holding
};

// One update under the driver lock (steps 7 to 19): applies `change`, ends
// what ended, weighs the reasons, applies the battery rule and builds the
// state. The caller saves when Outcome::save says so and reports a failed
// save with save_failed().
Outcome step(Driver& driver, const Assessment& facts, const std::optional<AwakeChange>& change);
// Notes that the last save failed, so that the next update saves again.
void save_failed(Driver& driver);

// A platform reading, taken at `now`.
void note_readings(Driver& driver, const Readings& readings, std::uint64_t now);
// The computer goes to sleep at `now`: the episode is recorded with its
// cause (the lid closed, forced while holding, the battery rule, else
// idle) and the next update handles the wake.
void note_sleep(Driver& driver, std::uint64_t now);

// Whether the override or a hold ending with `end`, set at `since`, ended.
bool hold_ended(const AwakeEnd& end, std::uint64_t since, const Assessment& facts);
// The holds that stay, in their order.
std::vector<Hold> prune_holds(const std::vector<Hold>& holds, const Assessment& facts);

}  // namespace awake
