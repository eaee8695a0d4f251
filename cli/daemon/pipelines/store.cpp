#include "cli/daemon/pipelines/store.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "cli/daemon/notices/notices.h"
#include "cli/daemon/pipelines/thread.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_notice.h"
#include "cli/daemon/session/session_ops.h"
#include "core/frame.h"
#include "core/git.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/pipeline/runs_file.h"
#include "core/pipeline/texts.h"
#include "core/proto/server_msg.h"
#include "core/proto/session.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/versioned.h"
#include "core/wire.h"

namespace pipelines {
namespace {

using pipeline::Control;
using pipeline::RunState;
using pipeline::StageState;
using pipeline::StepKind;
using Json = nlohmann::ordered_json;

using HoldClock = std::chrono::steady_clock;

std::atomic<bool>& watching_holds() {
  static std::atomic<bool> on{false};
  return on;
}

std::atomic<std::uint64_t>& longest_hold() {
  static std::atomic<std::uint64_t> ns{0};
  return ns;
}

// How many holds lasted each whole number of microseconds, the last slot
// counting every longer one.
std::array<std::atomic<std::uint64_t>, kHoldSlots>& hold_counts() {
  static std::array<std::atomic<std::uint64_t>, kHoldSlots> counts{};
  return counts;
}

// The runs' mutex, which can time how long each holder keeps it, for the
// driver's benchmark. Unwatched it costs one relaxed load a lock.
class RunsMutex {
 public:
  void lock() {
    mu_.lock();
    if (watching_holds().load(std::memory_order_relaxed)) since_ = HoldClock::now();
  }
  bool try_lock() {
    if (!mu_.try_lock()) return false;
    if (watching_holds().load(std::memory_order_relaxed)) since_ = HoldClock::now();
    return true;
  }
  void unlock() {
    if (since_) {
      const auto held = std::chrono::duration_cast<std::chrono::nanoseconds>(HoldClock::now() - *since_).count();
      since_.reset();
      std::uint64_t seen = longest_hold().load(std::memory_order_relaxed);
      const auto ns = static_cast<std::uint64_t>(held);
      while (ns > seen && !longest_hold().compare_exchange_weak(seen, ns, std::memory_order_relaxed)) {
      }
      hold_counts()[std::min<std::uint64_t>(ns / 1000, kHoldSlots - 1)].fetch_add(1, std::memory_order_relaxed);
    }
    mu_.unlock();
  }

 private:
  std::mutex mu_;
  std::optional<HoldClock::time_point> since_;  // guarded by mu_
};

// What the last save wrote of one run.
struct SavedRun {
  Run run;
  std::string text;  // its part of pipelines.json; empty when it could not be written
  std::optional<wire::Bytes> wire;  // its part of the app's list; none when it cannot be encoded
};

// Every change of a run goes through update_run or add_run, which note its
// id: a save copies and writes out again only the runs noted since the last
// one, so its hold of the lock stays short however many runs there are.
struct Store {
  RunsMutex mu;
  std::vector<Run> runs;  // guarded by mu, oldest first
  bool dirty = false;     // guarded by mu
  std::weak_ptr<vorod::DaemonState> daemon;  // guarded by mu
  std::vector<std::string> touched;  // guarded by mu: runs changed or added since a save took them
  bool reordered = true;             // guarded by mu: runs added or removed since a save took the order
  std::mutex save_mu;  // held by one save from its copy of the list to its write
  std::vector<std::string> order;                   // guarded by save_mu: the ids as the last save saw them
  std::unordered_map<std::string, SavedRun> saved;  // guarded by save_mu, by run id
};

Store& store() {
  static Store* s = new Store();  // never destroyed: the driver thread outlives main
  return *s;
}

std::shared_ptr<vorod::DaemonState> daemon_state() {
  Store& s = store();
  std::lock_guard lock(s.mu);
  return s.daemon.lock();
}

// Requires: the store's lock.
Run* find_run(Store& s, const std::string& id) {
  auto it = std::find_if(s.runs.begin(), s.runs.end(), [&](const Run& r) { return r.id == id; });
  return it == s.runs.end() ? nullptr : &*it;
}

// Requires: the store's lock.
void touch(Store& s, const std::string& id) {
  if (s.touched.empty() || s.touched.back() != id) s.touched.push_back(id);
}

bool is_active(const Run& run) {
  if (run.state == RunState::Running) return true;
  return run.state == RunState::Waiting && run.at < run.steps.size() && run.steps[run.at].kind == StepKind::Pick;
}

bool holds(const Run& run, const proto::SessionId& id) {
  if (run.subject == id) return true;
  for (const pipeline::Stage& stage : run.stages)
    if (std::find(stage.sessions.begin(), stage.sessions.end(), id) != stage.sessions.end()) return true;
  return false;
}

std::optional<proto::SessionInfo> session_info(const proto::SessionId& id) {
  std::shared_ptr<vorod::DaemonState> daemon = daemon_state();
  if (!daemon) return std::nullopt;
  vorod::SessionHandle found = vorod::session(*daemon, id);
  if (!found) return std::nullopt;
  return found->info();
}

// The sessions of the latest Implement stage before the current one.
std::vector<proto::SessionId> copies_of(const Run& run) {
  for (std::size_t i = std::min<std::size_t>(run.at, run.stages.size()); i-- > 0;) {
    if (i < run.steps.size() && run.steps[i].kind == StepKind::Implement) return run.stages[i].sessions;
  }
  return {};
}

void append_missing(std::vector<proto::SessionId>& to, const std::vector<proto::SessionId>& from) {
  for (const proto::SessionId& id : from)
    if (std::find(to.begin(), to.end(), id) == to.end()) to.push_back(id);
}

bool is_finished(const Run& run) { return run.state == RunState::Done || run.state == RunState::Stopped; }

bool is_unfinished(const Run& run) {
  return run.state == RunState::Running || run.state == RunState::Waiting || run.state == RunState::Failed;
}

// pipelines.json holds the tasks and plans people typed: it is written
// owner-only from the first byte, and reaches the disk before it replaces the
// old copy, as every state file does (write_atomic_synced): a crash leaves
// the old list or the new one, never part of either. The text goes out in
// its pieces, never joined into one copy of the whole list.
Status write_private(const std::filesystem::path& target, const std::vector<std::string_view>& pieces) {
  static std::atomic<std::uint64_t> serial{0};
  const std::filesystem::path dir = target.parent_path();
  VORO_TRY_STATUS(paths::ensure_private_dir(dir));
  const std::filesystem::path temp =
      dir / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  auto failed = [&](int code) {
    Error error = errno_error("could not write " + target.string(), code);
    ::unlink(temp.c_str());
    return error;
  };
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno_error("could not write " + target.string(), errno);
  // The umask may have taken bits away from 0600; set it exactly.
  if (::fchmod(fd, 0600) != 0) {
    const int code = errno;
    ::close(fd);
    return failed(code);
  }
  std::vector<iovec> left;
  left.reserve(pieces.size());
  for (std::string_view piece : pieces)
    if (!piece.empty()) left.push_back({const_cast<char*>(piece.data()), piece.size()});
  std::size_t at = 0;
  while (at < left.size()) {
    const int n = static_cast<int>(std::min<std::size_t>(left.size() - at, IOV_MAX));
    const ssize_t wrote = ::writev(fd, left.data() + at, n);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return failed(code);
    }
    auto done = static_cast<std::size_t>(wrote);
    while (at < left.size() && done >= left[at].iov_len) done -= left[at++].iov_len;
    if (at < left.size()) {
      left[at].iov_base = static_cast<char*>(left[at].iov_base) + done;
      left[at].iov_len -= done;
    }
  }
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    return failed(code);
  }
  if (::close(fd) != 0) return failed(errno);
  if (std::rename(temp.c_str(), target.c_str()) != 0) return failed(errno);
  return {};
}

// The app's frame of the list, put together from the runs' own bytes: the
// same bytes as encoding ServerMsg::PipelineRuns of those runs.
std::optional<vorod::SharedFrame> runs_frame(const std::vector<const wire::Bytes*>& runs) {
  wire::Writer head;
  head.u32(static_cast<std::uint32_t>(proto::ServerMsg::Alternatives::index_of<proto::ServerMsg::PipelineRuns>));
  head.count(runs.size());
  wire::Bytes payload = head.take();
  std::size_t size = payload.size();
  for (const wire::Bytes* run : runs) size += run->size();
  payload.reserve(size);
  for (const wire::Bytes* run : runs) payload.insert(payload.end(), run->begin(), run->end());
  Result<wire::Bytes> framed = frame::frame_bytes(payload);
  if (!framed) return std::nullopt;
  return std::make_shared<const wire::Bytes>(std::move(framed).value());
}

// The stage settling of a restart: a background step that a stopped daemon
// left in the middle is started again by the driver. A start of agents cut
// short stays running: the driver takes up the agents it made (their ids are
// derived from the stage) and starts only the others.
void settle_cut_stages(Run& run) {
  if (!is_unfinished(run)) return;
  const std::size_t n = std::min(run.steps.size(), run.stages.size());
  for (std::size_t i = 0; i < n; ++i) {
    pipeline::Stage& stage = run.stages[i];
    if (stage.busy) {
      stage.state = StageState::Todo;
      stage.busy = false;
    }
  }
}

Result<std::vector<Run>> load_runs(const std::filesystem::path& file) {
  std::vector<Run> runs;
  // Only one layout exists: a file of another version reads as this one once
  // its copy is kept.
  Result<bool> found = versioned::load_value(
      file, pipeline::kRunsFileVersion, [](std::uint32_t, Json&) -> Status { return {}; },
      [&](const Json& value) -> Status {
        Json whole = value;
        if (whole.is_object()) whole["version"] = pipeline::kRunsFileVersion;
        Result<std::vector<Run>> read = pipeline::read_runs_file(whole.dump());
        if (!read) return std::move(read).error();
        runs = std::move(read).value();
        return {};
      });
  if (!found) return std::move(found).error();
  return runs;
}

}  // namespace

std::string error_text(Error error) { return error.text(); }

bool is_pipeline_session(const proto::SessionId& id) {
  Store& s = store();
  std::lock_guard lock(s.mu);
  return std::any_of(s.runs.begin(), s.runs.end(), [&](const Run& r) { return is_active(r) && holds(r, id); });
}

std::optional<proto::Provenance> origin_of_session(const proto::SessionId& id) {
  Store& s = store();
  std::lock_guard lock(s.mu);
  for (const Run& r : s.runs)
    if (r.origin && is_active(r) && holds(r, id)) return r.origin;
  return std::nullopt;
}

void finish_stage(const std::string& run, std::size_t index, const std::optional<proto::SessionId>& winner,
                  const std::optional<std::string>& note) {
  std::optional<std::string> text = note;
  std::optional<Run> copy = get_run(run);
  if (!copy || index >= copy->stages.size()) return;
  const bool pick = index < copy->steps.size() && copy->steps[index].kind == StepKind::Pick;
  if (winner && pick && text) {
    if (std::optional<proto::SessionInfo> info = session_info(*winner))
      text = *text + ": «" + info->display_name() + "»";
  }
  const std::uint64_t now = times::now_ms();
  update_run(run, [&](Run& r) {
    if (index >= r.stages.size()) return;
    pipeline::Stage& stage = r.stages[index];
    stage.busy = false;
    stage.state = StageState::Done;
    stage.ended_at = now;
    if (text) stage.note = text;
    if (winner) {
      r.subject = winner;
      if (pick && std::find(stage.sessions.begin(), stage.sessions.end(), *winner) == stage.sessions.end())
        stage.sessions.push_back(*winner);
    }
    r.at = index + 1;
  });
}

void fail_stage(const std::string& run, std::size_t index, const std::string& text) {
  std::optional<Run> failed;
  update_run(run, [&](Run& r) {
    r.state = RunState::Failed;
    if (index < r.stages.size()) {
      r.stages[index].busy = false;
      r.stages[index].state = StageState::Failed;
      r.stages[index].note = text;
    }
    failed = r;
  });
  if (!failed) return;
  const bool has_step = index < failed->steps.size();
  const std::string word = has_step ? std::string(pipeline::step_word(failed->steps[index].kind)) : "?";
  vorod::log("pipeline " + run + " stopped at " + word + ": " + text);
  const std::string what = has_step ? pipeline::step_title(failed->steps[index], failed->default_agent) : word;
  notify_run(*failed, i18n::tr("Pipeline «%{name}» stopped", {{"name", failed->name}}), what + ": " + text,
             proto::NoticeKind::Error);
}

void notify_run(const Run& run, const std::string& title, const std::string& body, proto::NoticeKind kind) {
  std::shared_ptr<vorod::DaemonState> daemon = daemon_state();
  if (!daemon) return;
  std::optional<proto::SessionId> about = run.subject;
  for (auto stage = run.stages.rbegin(); !about && stage != run.stages.rend(); ++stage)
    if (!stage->sessions.empty()) about = stage->sessions.back();
  if (about && vorod::session(*daemon, *about)) {
    vorod::notify_session(*daemon, *about, vorod::SessionNotice{kind, title, body});
    return;
  }
  vorod::notify_user(*daemon, "pipeline-" + run.id, title, body, false);
}

Status control_pipeline(const std::string& id, const Control& command) {
  std::optional<Run> run = get_run(id);
  if (!run) return Error(i18n::tr("That pipeline no longer exists."));
  if (is_finished(*run)) return Error(i18n::tr("That pipeline has already finished."));
  const std::optional<StepKind> step =
      run->at < run->steps.size() ? std::optional<StepKind>(run->steps[run->at].kind) : std::nullopt;
  const std::uint64_t now = times::now_ms();
  // Each change re-checks the state it was allowed for under the lock: another
  // command or the driver may have moved the run since the copy.
  std::optional<std::string> refused;
  auto apply = [&](RunState needed_or_any, bool any, const std::string& refusal, const std::function<void(Run&)>& edit) {
    bool found = update_run(id, [&](Run& r) {
      if (is_finished(r)) {
        refused = i18n::tr("That pipeline has already finished.");
        return;
      }
      if (!any && r.state != needed_or_any) {
        refused = refusal;
        return;
      }
      edit(r);
    });
    if (!found) refused = i18n::tr("That pipeline no longer exists.");
  };

  if (command.is<Control::Retry>()) {
    const std::string refusal = i18n::tr("Only a stage that failed can be tried again.");
    if (run->state != RunState::Failed) return Error(refusal);
    apply(RunState::Failed, false, refusal, [&](Run& r) {
      if (r.at < r.stages.size()) {
        pipeline::Stage& stage = r.stages[r.at];
        if (step == StepKind::Implement || step == StepKind::Review || step == StepKind::Handoff) {
          append_missing(stage.earlier, stage.sessions);
          stage.sessions.clear();
        }
        stage.state = StageState::Todo;
        stage.note.reset();
        stage.busy = false;
      }
      r.state = RunState::Running;
    });
  } else if (command.is<Control::Skip>()) {
    const std::string refusal = i18n::tr("Only a stopped stage can be skipped.");
    if (run->state == RunState::Running) return Error(refusal);
    if (step == StepKind::Implement || step == StepKind::Pick)
      return Error(i18n::tr("Without this stage the next ones have nothing to work with."));
    bool moved = false;
    bool found = update_run(id, [&](Run& r) {
      if (is_finished(r) || r.state == RunState::Running || r.at != run->at) return;
      if (r.at < r.stages.size()) {
        pipeline::Stage& stage = r.stages[r.at];
        stage.state = StageState::Skipped;
        stage.note = i18n::tr("You skipped");
        stage.ended_at = now;
        stage.busy = false;
      }
      r.state = RunState::Running;
      r.at += 1;
      moved = true;
    });
    if (!found) return Error(i18n::tr("That pipeline no longer exists."));
    if (!moved) return Error(refusal);
  } else if (command.is<Control::Stop>()) {
    apply(RunState::Running, true, "", [&](Run& r) {
      r.state = RunState::Stopped;
      r.ended_at = now;
      if (r.at < r.stages.size()) r.stages[r.at].busy = false;
    });
    if (!refused) vorod::log("esteira " + id + " encerrada");
  } else if (command.is<Control::Yes>()) {
    const std::string refusal = i18n::tr("The pipeline is not waiting for a yes.");
    if (run->state != RunState::Waiting || step != StepKind::OpenPr) return Error(refusal);
    apply(RunState::Waiting, false, refusal, [&](Run& r) {
      r.state = RunState::Running;
      if (r.at < r.stages.size()) {
        pipeline::Stage& stage = r.stages[r.at];
        stage.state = StageState::Todo;
        stage.note.reset();
        stage.phase = 1;
      }
    });
    if (!refused) vorod::log("pipeline " + id + ": PR confirmed");
  } else if (const auto* choose = command.get_if<Control::Choose>()) {
    if (run->state != RunState::Waiting) return Error(i18n::tr("The pipeline is not waiting for a choice."));
    const std::vector<proto::SessionId> copies = copies_of(*run);
    if (step != StepKind::Pick || std::find(copies.begin(), copies.end(), choose->copy) == copies.end())
      return Error(i18n::tr("That agent is not one of the copies."));
    // A losing copy's agent ends before its worktree goes; its branch tip
    // stays in the log, so that its work can still be found.
    std::shared_ptr<vorod::DaemonState> daemon = daemon_state();
    for (const proto::SessionId& other : copies) {
      if (other == choose->copy || !daemon) continue;
      std::optional<proto::SessionInfo> info = session_info(other);
      if (!info || !info->worktree) continue;
      const std::optional<std::string> tip = git::output(info->worktree->path, {"rev-parse", "HEAD"});
      vorod::log("pipeline " + id + ": removing " + other.short_id() + " on " + info->worktree->branch + " at " +
                 std::string(proto::trim(tip.value_or("?"))));
      if (Status removed = vorod::remove_session(daemon, other, vorod::RemoveMode::Forced); !removed)
        return Error(error_text(std::move(removed).error()));
    }
    apply(RunState::Waiting, false, i18n::tr("The pipeline is not waiting for a choice."),
          [&](Run& r) { r.state = RunState::Running; });
    if (!refused) {
      finish_stage(id, run->at, choose->copy, i18n::tr("You chose"));
      vorod::log("pipeline " + id + ": picked " + choose->copy.short_id());
    }
  }
  if (refused) return Error(*refused);
  save();
  wake();
  return {};
}

std::vector<Run> list_runs() {
  Store& s = store();
  std::lock_guard lock(s.mu);
  return s.runs;
}

std::optional<Run> get_run(const std::string& run) {
  Store& s = store();
  std::lock_guard lock(s.mu);
  if (Run* found = find_run(s, run)) return *found;
  return std::nullopt;
}

bool run_open(const std::string& id) {
  const std::optional<Run> run = get_run(id);
  return run && run->state == pipeline::RunState::Running;
}

std::optional<RunState> run_state(const std::string& id) {
  Store& s = store();
  std::lock_guard lock(s.mu);
  const Run* run = find_run(s, id);
  return run ? std::optional<RunState>(run->state) : std::nullopt;
}

bool run_active(const std::string& id) {
  const std::optional<RunState> state = run_state(id);
  return state == RunState::Running || state == RunState::Waiting || state == RunState::Failed;
}

std::optional<proto::SessionId> run_session(const std::string& id) {
  Store& s = store();
  std::lock_guard lock(s.mu);
  const Run* run = find_run(s, id);
  if (!run) return std::nullopt;
  if (run->subject) return run->subject;
  std::optional<proto::SessionId> last;
  for (const pipeline::Stage& stage : run->stages)
    if (!stage.sessions.empty()) last = stage.sessions.back();
  return last;
}

std::vector<std::string> running_ids() {
  Store& s = store();
  std::lock_guard lock(s.mu);
  std::vector<std::string> ids;
  for (const Run& r : s.runs)
    if (r.state == RunState::Running) ids.push_back(r.id);
  return ids;
}

bool update_run(const std::string& run, const std::function<void(Run&)>& edit) {
  Store& s = store();
  std::lock_guard lock(s.mu);
  Run* found = find_run(s, run);
  if (!found) return false;
  edit(*found);
  touch(s, found->id);
  s.dirty = true;
  return true;
}

void add_run(Run run) {
  Store& s = store();
  std::lock_guard lock(s.mu);
  touch(s, run.id);
  s.reordered = true;
  s.runs.push_back(std::move(run));
  std::size_t finished = std::count_if(s.runs.begin(), s.runs.end(), is_finished);
  for (auto it = s.runs.begin(); finished > kFinishedKept && it != s.runs.end();) {
    if (is_finished(*it)) {
      it = s.runs.erase(it);
      --finished;
    } else {
      ++it;
    }
  }
  s.dirty = true;
}

void save() {
  Store& s = store();
  std::lock_guard<std::mutex> saving(s.save_mu);
  std::vector<std::string> touched;
  std::vector<Run> changed;
  std::shared_ptr<vorod::DaemonState> daemon;
  {
    std::lock_guard lock(s.mu);
    if (!s.dirty) return;
    s.dirty = false;
    touched.swap(s.touched);
    if (s.reordered || s.runs.size() != s.order.size()) {
      s.order.clear();
      for (const Run& r : s.runs) {
        s.order.push_back(r.id);
        // A run that reached the list some other way is written in full.
        if (!s.saved.contains(r.id)) touched.push_back(r.id);
      }
      s.reordered = false;
    }
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (const std::string& id : touched)
      if (const Run* r = find_run(s, id)) changed.push_back(*r);
    daemon = s.daemon.lock();
  }
  std::optional<Error> failed;
  for (Run& run : changed) {
    Result<std::string> text = pipeline::run_item_text(run);
    Result<wire::Bytes> bytes = wire::encode(run);
    SavedRun& kept = s.saved[run.id];
    kept.run = std::move(run);
    kept.wire.reset();
    if (bytes) kept.wire = std::move(bytes).value();
    if (text) {
      kept.text = std::move(text).value();
    } else {
      kept.text.clear();
      if (!failed) failed = std::move(text).error();
    }
  }
  if (s.saved.size() > s.order.size()) {
    std::unordered_set<std::string_view> listed(s.order.begin(), s.order.end());
    std::erase_if(s.saved, [&](const auto& entry) { return !listed.contains(entry.first); });
  }
  std::vector<const SavedRun*> kept;
  kept.reserve(s.order.size());
  for (const std::string& id : s.order) kept.push_back(&s.saved[id]);
  Status written;
  if (failed) {
    written = std::move(*failed);
  } else {
    std::vector<const std::string*> items;
    items.reserve(kept.size());
    for (const SavedRun* run : kept) items.push_back(&run->text);
    written = write_private(paths::pipelines_path(), pipeline::runs_file_pieces(items));
  }
  if (!written) {
    vorod::log("could not save the pipelines: " + error_text(std::move(written).error()));
    // Marked again so that the next pass tries the whole list once more.
    std::lock_guard lock(s.mu);
    s.dirty = true;
    // A run whose text could not be made is made again; the others are kept.
    for (const std::string& id : touched)
      if (auto kept_run = s.saved.find(id); kept_run != s.saved.end() && kept_run->second.text.empty()) touch(s, id);
  }
  if (!daemon || !vorod::has_kind0_follower(*daemon)) return;
  std::vector<const wire::Bytes*> bytes;
  bytes.reserve(kept.size());
  for (const SavedRun* run : kept) {
    if (!run->wire) {
      // Only a path that is not valid UTF-8 gets here, as for any message.
      vorod::log("could not encode the pipeline runs for the app");
      return;
    }
    bytes.push_back(&*run->wire);
  }
  if (std::optional<vorod::SharedFrame> frame = runs_frame(bytes)) vorod::broadcast_frame_to_kind0(*daemon, *frame);
}

void flush() {
  {
    Store& s = store();
    std::lock_guard lock(s.mu);
    s.dirty = true;
  }
  save();
}

void restore(const std::shared_ptr<vorod::DaemonState>& state) {
  std::vector<Run> runs;
  if (Result<std::vector<Run>> loaded = load_runs(paths::pipelines_path()); loaded) {
    runs = std::move(loaded).value();
  } else {
    vorod::log(error_text(std::move(loaded).error()) + "; pipelines without history");
  }
  if (std::optional<std::string> note = versioned::take_left_out_note()) vorod::log(*note);
  for (Run& run : runs) settle_cut_stages(run);
  const std::size_t open = std::count_if(runs.begin(), runs.end(), is_unfinished);
  if (open > 0) vorod::log(std::to_string(open) + " esteira(s) em andamento");
  Store& s = store();
  std::lock_guard<std::mutex> saving(s.save_mu);
  std::lock_guard lock(s.mu);
  s.runs = std::move(runs);
  s.dirty = false;
  s.daemon = state;
  s.touched.clear();
  s.reordered = true;
  s.order.clear();
  s.saved.clear();
}

void watch_lock_holds(bool on) { watching_holds().store(on, std::memory_order_relaxed); }

std::uint64_t take_longest_lock_hold_ns() { return longest_hold().exchange(0, std::memory_order_relaxed); }

std::vector<std::uint64_t> take_lock_hold_counts() {
  std::vector<std::uint64_t> counts;
  for (std::atomic<std::uint64_t>& n : hold_counts()) counts.push_back(n.exchange(0, std::memory_order_relaxed));
  return counts;
}

void forget_all() {
  Store& s = store();
  std::lock_guard<std::mutex> saving(s.save_mu);
  std::lock_guard lock(s.mu);
  s.runs.clear();
  s.dirty = false;
  s.daemon.reset();
  s.touched.clear();
  s.reordered = true;
  s.order.clear();
  s.saved.clear();
}

}  // namespace pipelines
