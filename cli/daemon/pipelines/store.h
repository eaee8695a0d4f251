// cli/daemon/pipelines/store.h: every pipeline run the daemon knows, oldest
// first, with the commands the user steers them by, and pipelines.json in the
// home folder (owner-only, flushed to disk before it replaces the old copy).
//
// One mutex guards the list and its dirty flag. Nothing here holds it across
// a file, a child process or a call into another subsystem: work is done on a
// copy of a run, and the changed fields are written back under the lock,
// finding the run again by its id. Saves are serialised by a mutex of their
// own, so an older copy of the list never replaces a newer one on disk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/notice.h"
#include "core/proto/pipeline.h"
#include "core/result.h"

namespace vorod {
struct DaemonState;
}

namespace pipelines {

using pipeline::Run;

// Whether an active run (Running, or Waiting at a Pick) has the session as
// its subject or among its stages' sessions.
bool is_pipeline_session(const proto::SessionId& id);
// The origin of the first active run holding the session that has one.
std::optional<proto::Provenance> origin_of_session(const proto::SessionId& id);

// Ends the stage as done. A winner becomes the run's subject (and, at a Pick,
// a member of the stage); at a Pick with a note, the note names the winner.
void finish_stage(const std::string& run, std::size_t index, const std::optional<proto::SessionId>& winner,
                  const std::optional<std::string>& note);
// Fails the run at the stage; logged and told to the user.
void fail_stage(const std::string& run, std::size_t index, const std::string& text);
// Tells the user about the run, on its subject's notice or else its last agent's.
void notify_run(const Run& run, const std::string& title, const std::string& body, proto::NoticeKind kind);

// The user's command to one run, checked against its state; the error is one
// translated sentence and then nothing changed.
Status control_pipeline(const std::string& run, const pipeline::Control& command);

// Copies of the runs, in list order, and of one run.
std::vector<Run> list_runs();
std::optional<Run> get_run(const std::string& run);
// The ids of the Running runs, in list order.
std::vector<std::string> running_ids();
// Whether the run with exactly this id is in progress: `Running`. A run that
// waits for the user, or has ended, is not; neither is an unknown id.
bool run_open(const std::string& id);
// The run's state, read without a copy of the run; none for an unknown id.
std::optional<pipeline::RunState> run_state(const std::string& id);
// Whether the run exists and has not finished: Running, Waiting or Failed.
bool run_active(const std::string& id);
// The agent that holds the run's work: its subject, else the last distinct
// agent of its stages in order; none for an unknown run or one without agents.
std::optional<proto::SessionId> run_session(const std::string& id);

// Applies `edit` to the run under the lock and marks the list changed; false
// when there is no such run.
bool update_run(const std::string& run, const std::function<void(Run&)>& edit);
// Appends a new run and drops the oldest finished ones beyond the 30 kept.
void add_run(Run run);

// Writes pipelines.json when the runs changed, then sends them to the app.
// A failed write is logged and leaves the list marked changed.
void save();
// Marks the list changed and saves it now.
void flush();

// Reads pipelines.json into the store, settling the stages that a stopped
// daemon left half done. A damaged file is set aside and the list starts
// empty. `state` is where the runs are sent and where agents are looked up.
void restore(const std::shared_ptr<vorod::DaemonState>& state);

// The error's message and its causes, joined by ": ".
std::string error_text(Error error);

// How many finished runs are kept when a new one starts.
inline constexpr std::size_t kFinishedKept = 30;

// Benchmarks: while watched, the longest time one holder kept the runs'
// lock, in nanoseconds; taking it starts the next count.
// take_lock_hold_counts gives how many holds lasted each whole number of
// microseconds (index 0 for under one), the last slot counting the longer
// ones, and starts the next count too.
inline constexpr std::size_t kHoldSlots = 65;
void watch_lock_holds(bool on);
std::uint64_t take_longest_lock_hold_ns();
std::vector<std::uint64_t> take_lock_hold_counts();

// Tests: forgets every run and the daemon state.
void forget_all();

}  // namespace pipelines
