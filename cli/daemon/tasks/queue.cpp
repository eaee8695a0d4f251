/*
 * Holds the queued tasks and turns waiting ones into sessions, pipeline runs or piloted proofs.
 * Adding a task saves the list and calls kick, which lets one thread at a time execute run_pass. A
 * pass claims tasks under the queue lock, saves, starts them with the lock released and writes
 * each outcome back by task id. The list sits behind a mutex that is not recursive, so save,
 * update and queue_snapshot need it free. Before installing a saved list, load settles the tasks
 * whose start was cut short.
 */
#include "cli/daemon/tasks/queue.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include "cli/daemon/project_events/emit.h"
#include "cli/daemon/pilot/pilot.h"
#include "cli/daemon/pilot/pilot_runner.h"
#include "cli/daemon/pilot/proofs.h"
#include "cli/daemon/recovery/persist.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/save_newest.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_create.h"
#include "cli/daemon/session/session_notice.h"
#include "core/digest.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/pipeline/file.h"
#include "core/proto/server_msg.h"
#include "core/schedule/files.h"
#include "core/times.h"
#include "core/versioned.h"

namespace tasks {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

constexpr std::uint64_t kDefaultParallel = 2;
constexpr std::uint64_t kMostParallel = 8;

struct Shared {
  std::mutex mu;
  std::vector<proto::QueuedTask> list;
  bool finished = false;  // the queue's end was told; cleared by each addition
};

Shared& shared() {
  static Shared* s = new Shared;
  return *s;
}

// Separate from the queue lock, so tasks can be added, removed and listed while a pass is starting
// sessions.
std::mutex& runner_lock() {
  static std::mutex mu;
  return mu;
}

std::atomic<bool>& run_again() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Claimed by a pass, with no outcome yet. A session, run or error ends this state; clearing
// started_at sends the task back to waiting.
bool in_flight(const proto::QueuedTask& t) { return t.started_at && !t.session && !t.run && !t.error; }

std::string new_task_id() {
  return proto::Uuid::random().hex().substr(0, 8);
}

// What a pass decided to start, for its second half outside the queue lock.
struct Start {
  std::string id;
  // Must equal the value stored on the task, because the session's id is derived from it.
  std::uint64_t started_at = 0;
  proto::CreateRequest request;
  std::optional<proto::Provenance> origin;
  std::optional<std::string> pipeline;
  bool pilot = false;
};

// Takes one of three ways: pilot, named pipeline or plain session; none is a fallback for another.
// An ordinary failure goes into the task's error while started_at stays set, so later passes do
// not retry it.
void start_one(const vorod::StateHandle& daemon, const Start& start) {
  if (start.pilot) {
    std::shared_ptr<pilot::Proofs> proofs = pilot::bound_proofs();
    Result<std::string> run = proofs ? pilot::start_task(*daemon, *proofs, start.request)
                                     : Result<std::string>(Error(tr("not available yet")));
    if (run) {
      vorod::log("task " + start.id + ": the pilot started the proofs in pipeline " + *run);
      update(start.id, [&](proto::QueuedTask& t) {
        t.run = *run;
        t.delivery = pilot::Delivery::Proving{};
      });
      return;
    }
    // The entry is read after the failure because start_task may just have paused the pilot. The
    // task then goes back to waiting instead of failing, and run_pass passes over it while the
    // pause lasts.
    std::optional<pilot::ProjectPilot> entry = pilot::for_project(start.request.cwd);
    if (entry && entry->paused) {
      vorod::log("task " + start.id + " waits: " + run.error().text());
      update(start.id, [](proto::QueuedTask& t) { t.started_at.reset(); });
      return;
    }
    vorod::log("task " + start.id + ": the pilot could not start: " + run.error().text());
    update(start.id, [&](proto::QueuedTask& t) { t.error = run.error().text(); });
    return;
  }
  if (start.pipeline) {
    const auto& start_pipeline = points().start_pipeline;
    Result<std::string> run = start_pipeline ? start_pipeline(*daemon, start.request.cwd, *start.pipeline,
                                                              start.request.prompt.value_or(""), start.origin)
                                             : Result<std::string>(Error(tr("not available yet")));
    if (run) {
      vorod::log("task " + start.id + " started pipeline run " + *run);
      update(start.id, [&](proto::QueuedTask& t) { t.run = *run; });
      return;
    }
    const std::string error = run.error().text();
    vorod::log("task " + start.id + " could not start the pipeline: " + error);
    update(start.id, [&](proto::QueuedTask& t) { t.error = error; });
    return;
  }
  // Known before the session exists: if the daemon stops during the start, load derives the same
  // id from the saved task and looks for the session under it.
  const proto::SessionId id = derived_session(start.id, start.started_at);
  Result<vorod::SessionHandle> made = vorod::create_session(daemon, start.request, proto::Typist::User{}, id);
  if (!made) {
    const std::string error = made.error().text();
    vorod::log("task " + start.id + " could not start: " + error);
    update(start.id, [&](proto::QueuedTask& t) { t.error = error; });
    return;
  }
  // The session's id is on disk before anything else can fail: a restart
  // recognises it.
  vorod::save_state(*daemon);
  bool kept = false;
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mu);
    // Looked up again by id, since the task may have been removed while the session was being
    // created.
    for (proto::QueuedTask& t : s.list) {
      if (t.id != start.id) continue;
      t.session = id;
      kept = true;
      break;
    }
  }
  if (!kept) return;  // removed meanwhile: an ordinary session now
  {
    vorod::Session::Guard core = (*made)->lock();
    const std::string note = start.origin ? tr("Started by the task queue, at the request of an automation")
                                          : tr("Started by the task queue");
    vorod::push_activity(*core, *daemon, proto::ActivityKind::Note{note});
    if (start.origin) core->info.origin = start.origin;
  }
  if (start.origin) vorod::broadcast_session(*daemon, (*made)->info());
  vorod::log("task " + start.id + " started session " + id.short_id());
}

// Asks the pilot how the proofs of each Proving task stand and keeps its
// verdict (and the session holding the work) on the task. True when a task
// changed.
bool ask_about_proofs(vorod::DaemonState& daemon, const std::vector<proto::QueuedTask>& proving) {
  // Without a binding the tasks stay Proving, and a later pass asks again.
  std::shared_ptr<pilot::Proofs> proofs = proving.empty() ? nullptr : pilot::bound_proofs();
  if (!proofs) return false;
  bool changed = false;
  for (const proto::QueuedTask& task : proving) {
    auto answer = pilot::check_task(daemon, *proofs, task);
    if (!answer) continue;
    // check_task saw a copy, so the answer is written back by id. The callback sets changed, which
    // stays false if the task has left the queue. A session already on the task is kept.
    update(task.id, [&](proto::QueuedTask& t) {
      t.delivery = answer->first;
      if (!t.session) t.session = answer->second;
      changed = true;
    });
  }
  return changed;
}

// Requires: the queue lock. A copy of the queue when it has just finished:
// nothing was started by this pass, no task waits or is starting, none runs,
// and its end was not told yet.
std::optional<std::vector<proto::QueuedTask>> finished_locked(vorod::DaemonState& daemon, Shared& s,
                                                              bool started_any) {
  if (started_any || s.list.empty() || s.finished) return std::nullopt;
  for (const proto::QueuedTask& t : s.list) {
    // A task held back by a paused pilot has none of the three and keeps the queue unfinished; one
    // that failed to start counts as ended.
    if (!t.session && !t.run && !t.error) return std::nullopt;
    if (is_active(daemon, t)) return std::nullopt;
  }
  // Set under the same lock as the checks, so a later pass does not tell the same end again.
  s.finished = true;
  return s.list;
}

// Tells the user how the queue ended and the rules which agents worked in
// each project.
void tell_finished(vorod::DaemonState& daemon, const std::vector<proto::QueuedTask>& finished) {
  std::vector<proto::SessionInfo> found;
  for (const proto::QueuedTask& t : finished) {
    // A pipeline task is told by the agent that holds its run's work.
    std::optional<proto::SessionId> id = t.session;
    if (!id && t.run && points().run_session) id = points().run_session(*t.run);
    if (!id) continue;
    if (vorod::SessionHandle s = vorod::session(daemon, *id)) found.push_back(s->info());
  }
  // When every task failed to start there is no session to attach a notice to, so the queue ends
  // without one.
  if (found.empty()) return;
  std::vector<fs::path> projects;
  for (const proto::SessionInfo& info : found) projects.push_back(info.project);
  // std::unique drops only neighbouring duplicates, hence the sort: b, a, b becomes a, b, b and
  // then a, b, giving one event per project.
  std::sort(projects.begin(), projects.end());
  projects.erase(std::unique(projects.begin(), projects.end()), projects.end());
  for (const fs::path& project : projects) {
    std::vector<proto::SessionId> ids;
    for (const proto::SessionInfo& info : found) {
      if (info.project == project) ids.push_back(info.id);
    }
    vorod::project_events::emit_project_event(daemon, project, ids, automation::Trigger::QueueDone);
  }
  const Summary summary = summarize(found);
  vorod::notify_session(daemon, found.front().id, {summary.kind, tr("Task queue finished"), summary.body});
}

}  // namespace

Points& points() {
  static Points set;
  return set;
}

// Counts a session once, with waiting for input ahead of a failed check. Five sessions, one in
// need and one failing, leave ready = 3 and read "3 tasks ready to review; 1 needs you; 1 with the
// check failing." with kind NeedsInput. An empty list would give just ".", which tell_finished
// avoids by returning earlier.
Summary summarize(const std::vector<proto::SessionInfo>& sessions) {
  std::size_t need = 0;
  std::size_t failing = 0;
  for (const proto::SessionInfo& info : sessions) {
    if (info.status == proto::Status::NeedsInput) {
      ++need;
    } else if (info.check == proto::CheckState::Failed) {
      ++failing;
    }
  }
  const std::size_t ready = sessions.size() - need - failing;
  std::vector<std::string> parts;
  if (ready > 0) {
    parts.push_back(ready == 1 ? tr("1 task ready to review") : tr("%{n} tasks ready to review", {{"n", ready}}));
  }
  if (need > 0) parts.push_back(need == 1 ? tr("1 needs you") : tr("%{n} need you", {{"n", need}}));
  if (failing > 0) {
    parts.push_back(failing == 1 ? tr("1 with the check failing")
                                 : tr("%{n} with the check failing", {{"n", failing}}));
  }
  std::string body;
  for (const std::string& part : parts) body += (body.empty() ? "" : "; ") + part;
  return Summary{body + ".", need > 0 ? proto::NoticeKind::NeedsInput : proto::NoticeKind::Done};
}

// The same task and start time give the same id; a later start of that task has a new started_at
// and so another id.
proto::SessionId derived_session(const std::string& task_id, std::uint64_t started_at) {
  const std::string digest = digest::sha256(task_id + "\n" + std::to_string(started_at));
  proto::SessionId id;
  std::copy_n(digest.begin(), 16, id.bytes.begin());
  // Sets the version 4 and variant bits of a UUID and keeps the rest: 0xab in byte 6 becomes 0x4b,
  // 0xff in byte 8 becomes 0xbf.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

void install(std::vector<proto::QueuedTask> list) {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mu);
  s.list = std::move(list);
  s.finished = false;
}

// The daemon's sessions must be restored before this runs: a task in flight with neither a session
// nor a holder socket is taken as never started and would be started again.
void load(vorod::DaemonState& daemon) {
  Result<std::optional<std::vector<proto::QueuedTask>>> loaded = schedule::load_tasks(paths::tasks_path());
  std::vector<proto::QueuedTask> list;
  if (std::optional<std::string> note = versioned::take_left_out_note()) vorod::log(*note);
  if (!loaded) {
    vorod::log(loaded.error().text() + "; task queue empty");
  } else if (*loaded) {
    list = std::move(**loaded);
  }
  bool settled = false;
  for (proto::QueuedTask& t : list) {
    if (!in_flight(t)) continue;
    // A task with a run counts as started; one whose start was cut short
    // either made its session, left only its holder, or made nothing.
    const proto::SessionId id = derived_session(t.id, *t.started_at);
    std::error_code ec;
    if (vorod::session(daemon, id)) {
      t.session = id;
    } else if (fs::exists(paths::pty_socket(id.text()), ec)) {
      t.error = tr("The daemon stopped while this task was starting; its agent kept running.");
    } else {
      t.started_at.reset();
    }
    settled = true;
  }
  if (!list.empty()) vorod::log(std::to_string(list.size()) + " task(s) queued");
  install(std::move(list));
  // Comes after install because queue_snapshot reads the installed list.
  if (settled) {
    if (Status written = schedule::save_tasks(paths::tasks_path(), queue_snapshot()); !written) {
      vorod::log(written.error().text());
    }
  }
}

std::vector<proto::QueuedTask> queue_snapshot() {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.list;
}

// The change runs under the queue lock, so it must not call back into the queue. For an unknown id
// it is not called at all.
void update(const std::string& id, const std::function<void(proto::QueuedTask&)>& change) {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mu);
  for (proto::QueuedTask& t : s.list) {
    if (t.id == id) {
      change(t);
      return;
    }
  }
}

void save(vorod::DaemonState& daemon) {
  static std::mutex saving;
  agenda::save_newest<proto::ServerMsg::Tasks>(saving, daemon, &queue_snapshot, &schedule::save_tasks,
                                               paths::tasks_path());
}

// A Proving task is active whatever its run or session says. The session's lock is taken here
// while run_pass holds the queue lock, so code holding a session's lock must not take the queue's,
// and the run_active hook must not call into the queue.
bool is_active(vorod::DaemonState& daemon, const proto::QueuedTask& task) {
  if (task.delivery && task.delivery->is<pilot::Delivery::Proving>()) return true;
  if (task.run && points().run_active && points().run_active(*task.run)) return true;
  if (!task.session) return false;
  vorod::SessionHandle s = vorod::session(daemon, *task.session);
  if (!s) return false;
  vorod::Session::Guard core = s->lock();
  const proto::SessionInfo& info = core->info;
  return info.status == proto::Status::Starting || info.status == proto::Status::Working ||
         info.check == proto::CheckState::Running;
}

void run_pass(const vorod::StateHandle& daemon) {
  // The limit applies to each folder, not to the whole queue. Clamping turns 0 into 1 and 20 into
  // 8.
  const std::uint64_t limit = std::clamp<std::uint64_t>(settings::number("tasks_parallel", kDefaultParallel), 1,
                                                        kMostParallel);
  const proto::PilotState pilots = pilot::state();
  std::vector<Start> starts;
  std::vector<proto::QueuedTask> proving;
  std::optional<std::vector<proto::QueuedTask>> finished;
  bool changed = false;
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mu);
    const std::size_t before = s.list.size();
    // A task whose session is gone leaves the list; if that empties it, no end is told.
    std::erase_if(s.list, [&](const proto::QueuedTask& t) { return t.session && !vorod::session(*daemon, *t.session); });
    changed = s.list.size() != before;

    std::map<std::string, std::uint64_t> running;
    for (const proto::QueuedTask& t : s.list) {
      if (in_flight(t) || (t.started_at && is_active(*daemon, t))) ++running[t.request.cwd.native()];
    }
    const std::uint64_t now = times::now_ms();
    // The pilot's key costs a walk up the folders: once per folder, and only
    // when some project has a pilot.
    std::map<std::string, std::optional<pilot::ProjectPilot>> pilot_of;
    for (proto::QueuedTask& t : s.list) {
      if (t.started_at) continue;
      const std::string& folder = t.request.cwd.native();
      // The reference lets each claim below count at once. With a limit of 2, one active and three
      // waiting tasks in a folder, the first waiting one brings count to 2 and the other two wait.
      std::uint64_t& count = running[folder];
      if (count >= limit) continue;
      std::optional<pilot::ProjectPilot> entry;
      if (!pilots.projects.empty()) {
        auto [it, fresh] = pilot_of.try_emplace(folder);
        if (fresh) {
          const fs::path key = pilot::project_key(t.request.cwd);
          for (const pilot::ProjectPilot& p : pilots.projects) {
            if (p.project == key) it->second = p;
          }
        }
        entry = it->second;
        // A paused pilot holds back its project's tasks, those naming a pipeline included, without
        // using up a place.
        if (entry && entry->paused) continue;
      }
      ++count;
      t.started_at = now;
      changed = true;
      // Copies all that the start needs, as the list may change once the lock is released. A task
      // naming its own pipeline runs that one, not the pilot's proofs.
      starts.push_back({t.id, now, t.request, t.origin, t.pipeline, entry.has_value() && !t.pipeline});
    }
    for (const proto::QueuedTask& t : s.list) {
      if (t.delivery && t.delivery->is<pilot::Delivery::Proving>()) proving.push_back(t);
    }
    finished = finished_locked(*daemon, s, !starts.empty());
  }
  // The call stands on the left so that || cannot skip it when changed is already true.
  changed = ask_about_proofs(*daemon, proving) || changed;
  // started_at reaches the disk before any start, so that a crash during a
  // start is recognised at the next load.
  if (changed) save(*daemon);
  for (const Start& start : starts) start_one(daemon, start);
  // This second save records the outcomes: session, run, error or a return to waiting.
  if (!starts.empty()) save(*daemon);
  if (finished) tell_finished(*daemon, *finished);
}

// A caller that finds a pass running leaves the flag and returns without waiting; several such
// calls during one pass share one further pass.
void kick(const vorod::StateHandle& daemon) {
  std::unique_lock<std::mutex> lock(runner_lock(), std::try_to_lock);
  if (!lock.owns_lock()) {
    run_again() = true;
    return;
  }
  do {
    // Cleared before the pass, not after, so a request made while it runs is not wiped out.
    run_again() = false;
    run_pass(daemon);
  } while (run_again().exchange(false));
}

void enqueue(const vorod::StateHandle& daemon, proto::CreateRequest request, std::optional<proto::Provenance> origin,
             std::optional<std::string> pipeline, std::optional<std::string> routed) {
  if (!request.worktree) request.worktree = proto::WorktreeRequest{};
  proto::QueuedTask task;
  task.id = new_task_id();
  task.request = std::move(request);
  task.created_at = times::now_ms();
  task.origin = std::move(origin);
  task.pipeline = std::move(pipeline);
  task.routed = std::move(routed);
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mu);
    s.list.push_back(std::move(task));
    s.finished = false;
  }
  // Saved before the kick, which may run a whole pass on this thread.
  save(*daemon);
  kick(daemon);
}

// Only the list entry goes: a session or run already started carries on.
void remove(const vorod::StateHandle& daemon, const std::string& id) {
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mu);
    std::erase_if(s.list, [&](const proto::QueuedTask& t) { return t.id == id; });
  }
  save(*daemon);
}

Status queue_pipeline(const vorod::StateHandle& daemon, const std::filesystem::path& project, const std::string& slug,
                      const std::string& task, std::optional<proto::Provenance> origin) {
  // Only the slug is checked now; a pipeline that cannot start shows up later as the task's error.
  if (!pipeline::valid_slug(slug)) return Error(tr("Invalid pipeline «%{slug}».", {{"slug", slug}}));
  proto::CreateRequest request;
  request.cwd = project;
  request.prompt = task;
  enqueue(daemon, std::move(request), std::move(origin), slug);
  return {};
}

void queue_routed(const vorod::StateHandle& daemon, proto::CreateRequest request) {
  std::optional<std::string> routed;
  // The CLI pick answers once the router can pick; until then Voro picks at the start.
  if (pilot::router_on()) routed = tr("Voro picks the CLI when the task starts.");
  enqueue(daemon, std::move(request), std::nullopt, std::nullopt, std::move(routed));
}

}  // namespace tasks
