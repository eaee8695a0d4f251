// cli/daemon/checkpoint/worker.h: the checkpoint worker, the one thread
// (`checkpoints`) that does every restore-point job of every session, one at
// a time in arrival order. Callers post a job and never wait unless they asked
// for an answer; the worker's maps are private to it. The only state shared
// with other threads is the count of turn ends posted and not yet finished.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cli/daemon/checkpoint/corrections.h"
#include "cli/daemon/checkpoint/radar.h"
#include "cli/daemon/checkpoint/store.h"
#include "cli/daemon/checkpoint/turns.h"
#include "cli/daemon/runtime/state.h"
#include "core/channel.h"
#include "core/proto/ids.h"
#include "core/proto/session.h"
#include "core/result.h"

namespace vorod::checkpoint {

namespace job {
struct TurnStarted {
  std::filesystem::path folder;
  proto::SessionId session;
};
struct TurnEnded {
  std::filesystem::path folder;
  proto::SessionId session;
  bool idle = true;  // the new status is Idle
  bool live = true;  // false for a status change replayed from the hook spool
};
// Puts the folder back to `target`. Without `extra` it is the undo of the
// session's own turn; with it, a commit of another session's store.
struct Restore {
  std::filesystem::path folder;
  std::string target;
  std::optional<std::filesystem::path> extra;
  proto::SessionId session;
  std::function<void(Result<std::uint32_t>)> reply;
};
struct TurnStartPoint {
  proto::SessionId session;
  std::shared_ptr<Channel<std::optional<std::pair<std::string, std::uint64_t>>>> reply;
};
struct RestorePointNow {
  std::filesystem::path folder;
  proto::SessionId session;
  std::shared_ptr<Channel<Result<std::string>>> reply;
};
struct Snapshot {
  std::filesystem::path folder;
  proto::SessionId session;
};
struct CheckCorrections {};
struct Forget {
  proto::SessionId session;
};
}  // namespace job

using CheckpointJob = std::variant<job::TurnStarted, job::TurnEnded, job::Restore, job::TurnStartPoint,
                                   job::RestorePointNow, job::Snapshot, job::CheckCorrections, job::Forget>;


// The worker's bookkeeping and the handling of one job. The thread owns one;
// tests drive one directly.
class Worker {
 public:
  explicit Worker(StateHandle state) : state_(std::move(state)) {}
  void handle(CheckpointJob job);

  std::map<proto::SessionId, RestorePoint> latest;
  std::map<proto::SessionId, RestorePoint> turn_point;
  std::map<proto::SessionId, std::pair<std::string, std::uint64_t>> turn_start;
  std::map<proto::SessionId, CorrectionWatch> watches;
  Radar radar;
  Reported reported;

 private:
  void turn_started(const job::TurnStarted& j);
  void turn_ended(const job::TurnEnded& j);
  // The turn's restore point and what follows from its changes; true when
  // the turn changed files.
  bool record_turn(const job::TurnEnded& j);
  void restore(job::Restore& j);
  void restore_point_now(const job::RestorePointNow& j);
  void snapshot(const job::Snapshot& j);
  void check_corrections();
  void forget(const proto::SessionId& session);
  void announce(const proto::SessionId& a, const std::vector<RadarOverlap>& found);
  std::optional<RestorePoint> parent_of(const proto::SessionId& session) const;
  bool session_gone(const proto::SessionId& session) const;

  StateHandle state_;
};

// Starts the worker once: finishes the undos a stop cut short, then starts
// the thread. A second call does nothing.
void start_worker(const StateHandle& state);

// Queues a job; false (the job dropped) when no worker runs.
bool post(CheckpointJob job);

// Takes one pending turn end off the count (never below 0).
void turn_end_done(const proto::SessionId& session);

}  // namespace vorod::checkpoint
