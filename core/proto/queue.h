// core/proto/queue.h: the task queue and the routines as clients and their
// state files see them: a QueuedTask waits to start a session; a Schedule (a
// routine) starts sessions at times its When sets, and keeps its past runs
// (ScheduleRun). The Tasks and Schedules messages carry lists of them;
// tasks.json and schedules.json hold them as JSON. Plain values declared with
// core/proto/record.h; the codecs do not check a When's values (the routines
// do when one is added).
//
// Times of day are minutes after local midnight (0 to 1439); a day set is one
// raw byte whose bit n is weekday n, 0 being Sunday.
//
// JSON reading: QueuedTask needs "id", "request" and "created_at"; Schedule
// needs "id", "request", "when" and "created_at", and reads a missing
// "target", "paused", "replace_previous" or "runs" as Agent, false, false and
// no runs (but null there is refused); a When is always an object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/create_request.h"
#include "core/proto/ids.h"
#include "core/proto/pilot.h"
#include "core/proto/record.h"
#include "core/proto/session_parts.h"

namespace proto {

struct QueuedTask {
  std::string id;  // eight lower-case hexadecimal digits for a new task
  CreateRequest request;
  std::uint64_t created_at = 0;
  std::optional<std::uint64_t> started_at;  // absent while the task waits
  std::optional<SessionId> session;         // the session started for it
  std::optional<std::string> error;
  std::optional<Provenance> origin;
  std::optional<std::string> pipeline;
  std::optional<std::string> run;
  std::optional<std::string> routed;
  std::optional<pilot::Delivery> delivery;

  VORO_RECORD(QueuedTask) {
    v("id", id);
    v("request", request);
    v("created_at", created_at);
    v("started_at", started_at);
    v("session", session);
    v("error", error);
    v("origin", origin);
    v("pipeline", pipeline);
    v("run", run);
    v("routed", routed);
    v("delivery", delivery);
  }
};

// When a routine runs: once at a moment, daily, on some weekdays, or every
// `interval` minutes from `from` to `to` (both included) on some weekdays.
struct When {
  struct At {
    std::uint64_t time = 0;
    VORO_RECORD(At) { v(time); }
  };
  struct Daily {
    std::uint16_t minutes = 0;
    VORO_RECORD(Daily) { v(minutes); }
  };
  struct Weekly {
    std::uint8_t days = 0;
    std::uint16_t minutes = 0;
    VORO_RECORD(Weekly) {
      v("days", days);
      v("minutes", minutes);
    }
  };
  struct Every {
    std::uint16_t interval = 0;
    std::uint16_t from = 0;
    std::uint16_t to = 0;
    std::uint8_t days = 0;
    VORO_RECORD(Every) {
      v("interval", interval);
      v("from", from);
      v("to", to);
      v("days", days);
    }
  };
  VORO_VARIANTS(When, At, Daily, Weekly, Every);
};

// Who carries out a run: a new agent session, or the project's Orchestrator.
VORO_ENUM(ScheduleTarget, Agent, Orchestrator);

// What became of one run.
struct RunOutcome {
  VORO_UNIT(Started);
  VORO_UNIT(Queued);
  VORO_UNIT(Skipped);
  VORO_UNIT(Missed);
  struct Failed {
    std::string reason;
    VORO_RECORD(Failed) { v(reason); }
  };
  VORO_VARIANTS(RunOutcome, Started, Queued, Skipped, Missed, Failed);
};

struct ScheduleRun {
  std::uint64_t at = 0;
  std::optional<std::uint64_t> due;  // the occurrence the run was for
  std::optional<SessionId> session;
  RunOutcome outcome;

  VORO_RECORD(ScheduleRun) {
    v("at", at);
    v("due", due);
    v("session", session);
    v("outcome", outcome);
  }
};

// A routine.
struct Schedule {
  std::string id;
  CreateRequest request;
  When when;
  std::uint64_t created_at = 0;
  std::optional<std::uint64_t> last_run;
  ScheduleTarget target = ScheduleTarget::Agent;
  bool paused = false;
  bool replace_previous = false;  // a run replaces the previous run's session
  std::vector<ScheduleRun> runs;  // oldest first

  VORO_RECORD(Schedule) {
    v("id", id);
    v("request", request);
    v("when", when);
    v("created_at", created_at);
    v("last_run", last_run);
    v("target", target, or_default);
    v("paused", paused, or_default);
    v("replace_previous", replace_previous, or_default);
    v("runs", runs, or_default);
  }
};

}  // namespace proto

VORO_EXTERN_CODEC(proto::QueuedTask);
VORO_EXTERN_CODEC(proto::When);
VORO_EXTERN_CODEC(proto::RunOutcome);
VORO_EXTERN_CODEC(proto::ScheduleRun);
VORO_EXTERN_CODEC(proto::Schedule);
