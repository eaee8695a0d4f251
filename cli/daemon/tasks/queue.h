// cli/daemon/tasks/queue.h: the task queue. Tasks wait in tasks.json (synced,
// owner-only) until a pass of the runner finds room for them in their folder
// (`tasks_parallel` in settings.json, default 2, at most 8), then start as a
// session, a pilot hand-over or, later, a pipeline run.
//
// A pass saves `started_at` before it starts anything, and a task's session
// gets an id derived from the task's id and `started_at`; so a daemon that
// dies during a start finds, at its next load, the session it made (or its
// still running holder) instead of starting the task twice.
//
// Locks: the runner lock, then the queue lock; the queue lock is never held
// across a file write, a session start or a broadcast. Saves are serialised
// and always write the newest queue.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/notice.h"
#include "core/proto/queue.h"
#include "core/proto/session_parts.h"
#include "core/result.h"

namespace tasks {

// The pipelines, which build on the queue: how a pipeline task starts its
// run, and what became of a run. Set once as the daemon starts
// (wire_features, cli/daemon/features.h); until then a pipeline task does
// not start and no run is known.
struct Points {
  std::function<Result<std::string>(vorod::DaemonState& daemon, const std::filesystem::path& folder,
                                    const std::string& slug, const std::string& task,
                                    const std::optional<proto::Provenance>& origin)>
      start_pipeline;
  std::function<bool(const std::string& run)> run_active;
  std::function<std::optional<proto::SessionId>(const std::string& run)> run_session;
};
Points& points();

// Reads tasks.json and settles the tasks that were starting when the daemon
// stopped. Runs after the sessions are restored, before the threads.
void load(vorod::DaemonState& daemon);

// A copy of the whole queue.
std::vector<proto::QueuedTask> queue_snapshot();
// Applies `change` to the task with that id, if any; neither saves nor sends.
void update(const std::string& id, const std::function<void(proto::QueuedTask&)>& change);
// Writes the newest queue and sends it to every client.
void save(vorod::DaemonState& daemon);

// Runs a pass on this thread unless one runs already; then that one repeats.
void kick(const vorod::StateHandle& daemon);
// One pass: starts waiting tasks where their folder has room.
void run_pass(const vorod::StateHandle& daemon);
// Whether the task's work still counts against its folder's room.
bool is_active(vorod::DaemonState& daemon, const proto::QueuedTask& task);

// Queues a task (in a worktree of its own unless the request names one),
// saves, and kicks a pass.
void enqueue(const vorod::StateHandle& daemon, proto::CreateRequest request,
             std::optional<proto::Provenance> origin = std::nullopt, std::optional<std::string> pipeline = std::nullopt,
             std::optional<std::string> routed = std::nullopt);
// Removes the task from the queue; its session, if any, goes on.
void remove(const vorod::StateHandle& daemon, const std::string& id);
// Queues a run of the pipeline `slug` on `task` in `project`; the pass that
// starts it starts the run. Fails on a slug no pipeline can have.
Status queue_pipeline(const vorod::StateHandle& daemon, const std::filesystem::path& project, const std::string& slug,
                      const std::string& task, std::optional<proto::Provenance> origin);
// Queues a task whose agent CLI Voro picks while the router is on.
void queue_routed(const vorod::StateHandle& daemon, proto::CreateRequest request);

// How a finished queue ended, over the sessions of its tasks in queue order:
// "2 tasks ready to review; 1 needs you; 1 with the check failing." (each
// part only when it counts something), and NeedsInput when any session waits
// for the user. A pass that finds the queue finished (every task has a
// session, a run or an error, none runs) gives this once as the notice "Task
// queue finished" and raises `queue_done` once per project.
struct Summary {
  std::string body;
  proto::NoticeKind kind = proto::NoticeKind::Done;
};
Summary summarize(const std::vector<proto::SessionInfo>& sessions);

// The session id of a task started at `started_at`: the same every time.
proto::SessionId derived_session(const std::string& task_id, std::uint64_t started_at);

// Replaces the queue (for tests).
void install(std::vector<proto::QueuedTask> list);

}  // namespace tasks
