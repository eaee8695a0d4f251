/*
 * Turns checkpoint jobs into restore points, change records and messages to other parts of the
 * daemon. The free functions run on the callers' threads and reach the queue through `slot`; one
 * detached thread owns the Worker, so its maps need no lock. A turn start records the folder's
 * state, the turn end compares the folder with it, and a changed turn can leave a watch that a
 * later turn start or check_corrections hands to learn_corrections. start_worker must run first:
 * while `slot` is empty, posted jobs are dropped.
 */
#include "cli/daemon/checkpoint/worker.h"

#include <mutex>
#include <thread>

#include "cli/daemon/check/check.h"
#include "cli/daemon/checkpoint/learn_steps.h"
#include "cli/daemon/checkpoint/review_step.h"
#include "cli/daemon/checkpoint/summary.h"
#include "cli/daemon/checkpoint/undo.h"
#include "cli/daemon/conflicts/forecast.h"
#include "cli/daemon/culprit/culprit.h"
#include "cli/daemon/memory/learn/review_hold.h"
#include "cli/daemon/memory/undone.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/loop_guard.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_notice.h"
#include "cli/daemon/spin/spin.h"
#include "cli/daemon/team/review.h"
#include "cli/daemon/visual/enabled.h"
#include "cli/daemon/visual/worker.h"
#include "cli/words.h"
#include "core/audit/record.h"
#include "core/git.h"
#include "core/i18n.h"
#include "core/times.h"

namespace vorod::checkpoint {
namespace {

using i18n::tr;

std::mutex slot_mu;
std::shared_ptr<Channel<CheckpointJob>> slot;  // guarded by slot_mu; set once

std::mutex pending_mu;
// Made at its first use: a map at namespace scope is built at every voro
// process's start, terminal holders among them.
std::map<proto::SessionId, std::uint32_t>& pending() {  // guarded by pending_mu
  // The worker thread is detached and may still count down while the process exits, so the map
  // must outlive static destruction.
  static auto* counts = new std::map<proto::SessionId, std::uint32_t>();  // never destroyed
  return *counts;
}

// Takes the turn end off the pending count on every way out of its job.
struct PendingGuard {
  proto::SessionId session;
  ~PendingGuard() { turn_end_done(session); }
};


std::optional<proto::SessionInfo> info_of(DaemonState& state, const proto::SessionId& id) {
  if (SessionHandle s = session(state, id)) return s->info();
  return std::nullopt;
}

// Corrections are a part of memory: switching off `memory` switches them off too, whatever their
// own flag says.
bool memory_corrections_on() { return settings::flag("memory", true) && settings::flag("memory_corrections", true); }

// Hands a fresh restore point to the conflict forecast.
void tell_forecast(const proto::SessionId& session, const RepoPaths& repo, const std::string& commit) {
  ForecastSnapshot s = forecast_snapshot(session, repo, commit);
  conflicts::notify(conflicts::Tip{{s.top, s.objects.string(), s.store.string(), s.commit, s.session, s.created}});
}

}  // namespace

void Worker::handle(CheckpointJob job) {
  // The branches are picked by type at compile time and there is no final else: a new job type
  // without its own line here still compiles, and its jobs are then taken off the queue without
  // effect.
  std::visit(
      [&](auto& j) {
        using J = std::decay_t<decltype(j)>;
        if constexpr (std::is_same_v<J, job::TurnStarted>) turn_started(j);
        if constexpr (std::is_same_v<J, job::TurnEnded>) turn_ended(j);
        if constexpr (std::is_same_v<J, job::Restore>) restore(j);
        if constexpr (std::is_same_v<J, job::TurnStartPoint>) {
          // Answered from the map alone, with no git work and no look at the session, which also
          // makes this job a cheap marker for wait_for_posted.
          auto it = turn_start.find(j.session);
          j.reply->send(it == turn_start.end() ? std::nullopt : std::optional(it->second));
        }
        if constexpr (std::is_same_v<J, job::RestorePointNow>) restore_point_now(j);
        if constexpr (std::is_same_v<J, job::Snapshot>) snapshot(j);
        if constexpr (std::is_same_v<J, job::CheckCorrections>) check_corrections();
        if constexpr (std::is_same_v<J, job::Forget>) forget(j.session);
      },
      job);
}

std::optional<RestorePoint> Worker::parent_of(const proto::SessionId& session) const {
  // `latest` moves with every point written here, `turn_point` only at turn starts, turn ends and
  // undos, so `latest` is asked first. Nothing comes back before a session's first point in this
  // Worker, which includes the time after a daemon restart.
  if (auto it = latest.find(session); it != latest.end()) return it->second;
  if (auto it = turn_point.find(session); it != turn_point.end()) return it->second;
  return std::nullopt;
}

// A session no longer in the daemon gets no git work: its store was removed
// with its folder and must not come back.
bool Worker::session_gone(const proto::SessionId& id) const { return !session(*state_, id); }

// The visual checks hear of a turn end when they hold its start, or when
// the turn changed enough of the pages' files to be worth a check.
static void tell_visual_end(const StateHandle& state, const proto::SessionId& session, const RepoPaths& repo,
                     const RestorePoint& from, const RestorePoint& to, const std::vector<std::string>& files) {
  const bool held = visual::has_before(session);
  const bool ui = std::any_of(files.begin(), files.end(), [](const std::string& f) { return visual::is_ui_file(f); });
  // A held start must get its end even when no page file changed; it is then sent with an empty
  // change list.
  if (!held && !ui) return;
  std::vector<visual::FileChange> changes;
  if (ui) {
    runner::Command c = store_command(repo);
    // Without rename detection a moved file counts as one path removed and one added, so each line
    // of the output names a single plain path.
    c.args.insert(c.args.end(), {"diff", "--numstat", "--no-renames", from.commit, to.commit});
    if (Result<std::string> out = run_git(c)) {
      for (const FileLines& f : parse_line_counts(*out)) changes.push_back({f.path, f.lines, 0});
    }
  }
  if (held || visual::passes_threshold(changes)) visual::send(state, visual::TurnEnded{to.tree, changes, session});
}

void Worker::turn_started(const job::TurnStarted& j) {
  if (session_gone(j.session)) return;
  Result<RepoPaths> repo = open_repo(j.folder, store_dir(j.session));
  if (!repo) return;
  Result<RestorePoint> point = write_restore_point(*repo, parent_of(j.session));
  if (!point) return;
  const std::uint64_t now = times::now_ms();
  // The folder as it stands before the new turn, compared with what the last turn left, shows what
  // was edited in between. The watch is taken out of the map whether or not it teaches anything,
  // so one turn is learned from at most once.
  if (auto w = watches.find(j.session); w != watches.end()) {
    CorrectionWatch watch = std::move(w->second);
    watches.erase(w);
    // The times are unsigned: if the clock was set back, the subtraction would wrap to a huge age
    // and discard the watch, so the age counts as 0 instead.
    const std::uint64_t age = now > watch.at ? now - watch.at : 0;
    if (point->tree != watch.after.tree && age < kWatchLifetime) {
      learn_corrections(*state_, j.session, *repo, watch, point->commit, radar);
    }
  }
  // Set after the watch is handled and only once the point exists. If writing it fails, the maps
  // keep the older point, and the coming turn end is compared with that one.
  turn_start[j.session] = {point->commit, now};
  turn_point[j.session] = *point;
  latest[j.session] = *point;
  if (visual::enabled(j.folder)) visual::send(state_, visual::TurnStarted{point->tree, j.session});
}

void Worker::turn_ended(const job::TurnEnded& j) {
  // Made before the first return, so a turn end of a session that has gone is also taken off the
  // count that turn_end_pending reads.
  PendingGuard guard{j.session};
  if (session_gone(j.session)) return;
  const bool changed = record_turn(j);
  // record_turn posts the review itself for a changed turn, so a live, idle turn end gets one
  // post_review call on either path. Here there is no diff to pass: the turn changed nothing or
  // its point could not be written.
  if (!changed && j.live && j.idle) post_review(*state_, j.session, nullptr, {}, {}, {});
  // Rules and watchers hear of a turn that ended live with the agent waiting,
  // whether or not its restore point could be written.
  if (!j.idle || !j.live) return;
  if (std::optional<proto::SessionInfo> info = info_of(*state_, j.session)) {
    automation::Event event = events::session_event(automation::Trigger::TurnDone, *info);
    event.changed = changed;
    events::enqueue(std::move(event));
  }
}

bool Worker::record_turn(const job::TurnEnded& j) {
  Result<RepoPaths> repo = open_repo(j.folder, store_dir(j.session));
  if (!repo) return false;
  Result<RestorePoint> after = write_restore_point(*repo, parent_of(j.session));
  if (!after) return false;
  // The old `turn_point` is read before it is replaced, as it is the "before" of this turn. Moving
  // it to the new point means that a turn end arriving without a turn start is measured from the
  // previous turn's end, not counted twice.
  latest[j.session] = *after;
  tell_forecast(j.session, *repo, after->commit);
  std::optional<RestorePoint> before;
  if (auto it = turn_point.find(j.session); it != turn_point.end()) before = it->second;
  turn_point[j.session] = *after;
  // Trees are compared, not commits: two points of an untouched folder can be different commits
  // holding the same tree. With no known start there is nothing to compare with, so the turn
  // counts as unchanged.
  if (!before || before->tree == after->tree) {
    learn_turn_end(j.session, after->commit, {});
    if (visual::has_before(j.session)) visual::send(state_, visual::TurnEnded{after->tree, {}, j.session});
    return false;
  }

  record_changes(*state_, j.session, *repo, before->commit, after->commit, false);
  const std::vector<std::string> files = changed_files(*repo, before->commit, after->commit);
  tell_visual_end(state_, j.session, *repo, *before, *after, files);
  learn_turn_end(j.session, after->commit, files);
  culprit::record_touched(j.session, repo->top, files);
  if (j.live && j.idle) post_review(*state_, j.session, &*repo, before->commit, after->commit, files);
  // The session can go away while this job runs, so the audit entry is skipped without its info
  // and the watch below gets 0 turns.
  std::optional<proto::SessionInfo> info = info_of(*state_, j.session);
  if (info) audit::record(audit::event_for_session(*info, audit::Kind::File, summary_text(files)));
  const std::uint64_t now = times::now_ms();
  if (memory_corrections_on()) {
    // Replaces an older watch of the session. It ends at the next turn start, in
    // check_corrections, or with an undo or forget.
    watches[j.session] = CorrectionWatch{*before, *after, repo->top, files, now, info ? info->turns : 0};
  }
  announce(j.session, radar_turn(radar, reported, j.session, repo->top, files, now));
  if (j.live) review::start_asked(state_, j.session);
  return true;
}

void Worker::announce(const proto::SessionId& a, const std::vector<RadarOverlap>& found) {
  for (const RadarOverlap& o : found) {
    SessionHandle b = session(*state_, o.with);
    if (!b) continue;
    proto::SessionInfo b_info = b->info();
    // An agent that has ended can no longer clash with this one, so the overlap is neither logged
    // nor shown.
    if (b_info.status == proto::Status::Exited || b_info.status == proto::Status::Lost) continue;
    SessionHandle sa = session(*state_, a);
    if (!sa) continue;
    proto::SessionInfo a_info = sa->info();
    const std::string files = words::join(o.files, ", ");
    log("radar: " + a.short_id() + " and " + o.with.short_id() + " changed " + files);
    {
      // Each session is locked in a block of its own, so the two locks are never held together and
      // no lock order between sessions is needed. Both get the entry, each naming the other; the
      // notice below goes only to the session whose turn just ended.
      auto core = sa->lock();
      push_activity(*core, *state_, proto::ActivityKind{proto::ActivityKind::Overlap{o.with, o.files}});
    }
    {
      auto core = b->lock();
      push_activity(*core, *state_, proto::ActivityKind{proto::ActivityKind::Overlap{a, o.files}});
    }
    notify_session(*state_, a,
                   SessionNotice{proto::NoticeKind::Warning,
                                 tr("%{a} and %{b} touched the same files",
                                    {{"a", a_info.display_name()}, {"b", b_info.display_name()}}),
                                 files});
  }
}

void Worker::restore(job::Restore& j) {
  auto answer = [&](Result<std::uint32_t> r) {
    if (j.reply) j.reply(std::move(r));
  };
  if (session_gone(j.session)) return answer(Error(tr("Session not found")));
  // On failure the method returns before any map is touched, so the watch and the points stay as
  // they were.
  Result<UndoDone> done = undo(*state_, UndoRequest{j.folder, j.target, j.extra, j.session, parent_of(j.session)});
  if (!done) return answer(std::move(done).error());
  // An undo of the session's own turn takes back what those turns taught.
  if (!j.extra && settings::flag("memory", true)) memory::forget_undone_turns(*state_, j.session, j.target);
  if (!j.extra) learn_undone(j.session);
  // The undo itself changes files. A watch kept past it would take those changes for the user's
  // corrections of the agent's work.
  watches.erase(j.session);
  // Both maps move to the restored state, so the next turn is measured from there and the undo
  // isn't counted among its changes.
  latest[j.session] = done->after;
  turn_point[j.session] = done->after;
  answer(done->files);
}

void Worker::restore_point_now(const job::RestorePointNow& j) {
  if (session_gone(j.session)) {
    j.reply->send(Error(tr("Session not found")));
    return;
  }
  Result<RepoPaths> repo = open_repo(j.folder, store_dir(j.session));
  if (!repo) {
    j.reply->send(std::move(repo).error());
    return;
  }
  Result<RestorePoint> point = write_restore_point(*repo, parent_of(j.session));
  if (!point) {
    j.reply->send(std::move(point).error());
    return;
  }
  // Only `latest` moves. Were `turn_point` moved as well, a point asked for in mid-turn would hide
  // the changes made before it from record_turn.
  latest[j.session] = *point;
  j.reply->send(point->commit);
}

void Worker::snapshot(const job::Snapshot& j) {
  if (session_gone(j.session)) return;
  Result<RepoPaths> repo = open_repo(j.folder, store_dir(j.session));
  if (!repo) return;
  Result<RestorePoint> point = write_restore_point(*repo, parent_of(j.session));
  if (!point) return;
  latest[j.session] = *point;
  tell_forecast(j.session, *repo, point->commit);
}

void Worker::check_corrections() {
  const std::uint64_t now = times::now_ms();
  // Drops watches at the same age at which turn_started stops using them. The first comparison
  // keeps a clock set back from wrapping the subtraction.
  std::erase_if(watches, [&](const auto& w) { return now > w.second.at && now - w.second.at >= kWatchLifetime; });
  std::vector<proto::SessionId> ids;
  // The ids are copied first because the loop below erases from `watches` as it goes.
  for (const auto& [id, w] : watches) ids.push_back(id);
  for (const proto::SessionId& id : ids) {
    const CorrectionWatch& watch = watches.at(id);
    std::optional<proto::SessionInfo> info = info_of(*state_, id);
    // While the agent works, the files also hold its unfinished edits. The watch stays for a later
    // pass.
    if (!info || info->status == proto::Status::Working) continue;
    runner::Command rev = git::isolated_command(watch.cwd);
    rev.args.insert(rev.args.end(), {"rev-parse", "--verify", "-q", "HEAD"});
    Result<std::string> head = run_git(rev);
    // A commit made since the turn ended is the sign that the user is done correcting. Without a
    // HEAD recorded at the turn's end there is nothing to compare, and the watch is left to
    // expire.
    if (!head || !watch.after.head || *watch.after.head == *head) continue;
    runner::Command mail = git::isolated_command(watch.cwd);
    mail.args.insert(mail.args.end(), {"config", "user.email"});
    Result<std::string> address = run_git(mail);
    runner::Command log_cmd = git::isolated_command(watch.cwd);
    log_cmd.args.insert(log_cmd.args.end(), {"log", "-n", "1", "--format=%H"});
    if (address && !address->empty()) {
      // The brackets pin both ends of the address, so a longer address containing it doesn't
      // match, and fixed strings keep its dots literal. With no address configured, a commit by
      // any author counts.
      log_cmd.args.insert(log_cmd.args.end(), {"--fixed-strings", "--author=<" + *address + ">"});
    }
    // Lists only commits the new HEAD has and the old one lacks. If HEAD merely moved back to an
    // older commit, the range is empty and the watch stays.
    log_cmd.args.push_back(*watch.after.head + ".." + *head);
    Result<std::string> mine = run_git(log_cmd);
    if (!mine || mine->empty()) continue;
    Result<RepoPaths> repo = open_repo(watch.cwd, store_dir(id));
    if (!repo) continue;
    Result<RestorePoint> point = write_restore_point(*repo, parent_of(id));
    if (!point) continue;
    latest[id] = *point;
    // `watch` refers into the map and dangles after the erase, so a copy is taken first.
    CorrectionWatch taken = watch;
    watches.erase(id);
    if (point->tree != taken.after.tree) learn_corrections(*state_, id, *repo, taken, point->commit, radar);
  }
}

void Worker::forget(const proto::SessionId& id) {
  culprit::forget_session(id);
  turn_point.erase(id);
  latest.erase(id);
  turn_start.erase(id);
  watches.erase(id);
  {
    // The count is shared with other threads and needs its lock, unlike the maps above. A turn end
    // still queued finds no entry later, and turn_end_done then does nothing.
    std::lock_guard<std::mutex> lock(pending_mu);
    pending().erase(id);
  }
  radar_forget(radar, reported, id);
  spin::forget(id);
  check::forget(id);
  learn::forget_session(id);
  if (visual::has_record(id)) visual::send(state_, visual::Forget{id});
  conflicts::notify(conflicts::SessionGone{id});
}

void start_worker(const StateHandle& state) {
  std::lock_guard<std::mutex> lock(slot_mu);
  if (slot) return;
  // Runs before `slot` is set, under the lock that post needs, so no job can touch a folder while
  // a cut undo is being finished. It also runs when the git version turns the worker off below.
  finish_cut_undos();
  runner::Command version = git::isolated_command(".");
  version.args = {"--version"};
  if (Result<std::string> v = run_git(version)) {
    int major = 0, minor = 0;
    // Version 2.30 gives major 2 and minor 30 and is refused; 2.31 and 3.0 pass. If git can't be
    // run or its answer doesn't parse, the worker starts anyway. After a refusal `slot` stays
    // empty and post returns false.
    if (std::sscanf(v->c_str(), "git version %d.%d", &major, &minor) == 2 && (major < 2 || (major == 2 && minor < 31))) {
      log("restore points off: needs git 2.31 or newer");
      return;
    }
  }
  auto channel = std::make_shared<Channel<CheckpointJob>>();
  std::thread([channel, state] {
    pthread_setname_np(pthread_self(), "checkpoints");
    Worker worker(state);
    LoopGuard guard;
    while (std::optional<CheckpointJob> job = channel->recv()) {
      guard.run("restore points", [&] { worker.handle(std::move(*job)); });
    }
  }).detach();
  slot = std::move(channel);
}

bool post(CheckpointJob job) {
  std::shared_ptr<Channel<CheckpointJob>> channel;
  {
    std::lock_guard<std::mutex> lock(slot_mu);
    // The pointer is copied under the lock and the send happens outside it, so a send never holds
    // up other callers at `slot_mu`.
    channel = slot;
  }
  return channel && channel->send(std::move(job));
}

void turn_ended(const proto::SessionId& session, const std::filesystem::path& folder, bool idle, bool live) {
  {
    std::lock_guard<std::mutex> lock(pending_mu);
    // Counted before the job is posted. The other way round, the worker could finish first, find
    // nothing to take off, and leave the count at 1 with no job behind it.
    ++pending()[session];
  }
  post(job::TurnEnded{folder, session, idle, live});
}

bool turn_end_pending(const proto::SessionId& session) {
  std::lock_guard<std::mutex> lock(pending_mu);
  auto it = pending().find(session);
  return it != pending().end() && it->second > 0;
}

void turn_end_done(const proto::SessionId& session) {
  std::lock_guard<std::mutex> lock(pending_mu);
  auto it = pending().find(session);
  if (it != pending().end() && it->second > 0) --it->second;
}

void turn_started(const proto::SessionId& session, const std::filesystem::path& folder) {
  post(job::TurnStarted{folder, session});
}

void wait_for_posted(std::chrono::milliseconds limit) {
  // The worker takes its jobs in order: its answer to this question comes
  // after every job posted before it.
  auto reply = std::make_shared<Channel<std::optional<std::pair<std::string, std::uint64_t>>>>();
  // The empty session id is fine, since the answer's content is ignored. Returns at once when no
  // worker runs; otherwise the wait ends at the limit even if jobs are left.
  if (!post(job::TurnStartPoint{proto::SessionId{}, reply})) return;
  (void)reply->recv_for(limit);
}

}  // namespace vorod::checkpoint
