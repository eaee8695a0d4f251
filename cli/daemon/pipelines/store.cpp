#include "cli/daemon/pipelines/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/broadcast.h"
#include "cli/daemon/log.h"
#include "cli/daemon/notices/notices.h"
#include "cli/daemon/pipelines/thread.h"
#include "cli/daemon/session.h"
#include "cli/daemon/session_notice.h"
#include "cli/daemon/session_ops.h"
#include "cli/daemon/state.h"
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

namespace pipelines {
namespace {

using pipeline::Control;
using pipeline::RunState;
using pipeline::StageState;
using pipeline::StepKind;
using Json = nlohmann::ordered_json;

struct Store {
  std::mutex mu;
  std::vector<Run> runs;  // guarded by mu, oldest first
  bool dirty = false;     // guarded by mu
  std::weak_ptr<vorod::DaemonState> daemon;  // guarded by mu
  std::mutex save_mu;  // held by one save from its copy of the list to its write
};

Store& store() {
  static Store* s = new Store();  // never destroyed: the driver thread outlives main
  return *s;
}

std::shared_ptr<vorod::DaemonState> daemon_state() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.daemon.lock();
}

// Requires: the store's lock.
Run* find_run(Store& s, const std::string& id) {
  auto it = std::find_if(s.runs.begin(), s.runs.end(), [&](const Run& r) { return r.id == id; });
  return it == s.runs.end() ? nullptr : &*it;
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
// old copy.
Status write_private(const std::filesystem::path& target, std::string_view text) {
  Result<std::filesystem::path> temp = versioned::write_atomic_mode(target.parent_path(), target.filename().string(), text);
  if (!temp) return std::move(temp).error();
  if (std::rename(temp->c_str(), target.c_str()) != 0) {
    Error failed = errno_error("could not write " + target.string(), errno);
    ::unlink(temp->c_str());
    return failed;
  }
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

// The stage settling of a restart: what a stopped daemon left in the middle
// is started again by the driver.
void settle_cut_stages(Run& run) {
  if (!is_unfinished(run)) return;
  const std::size_t n = std::min(run.steps.size(), run.stages.size());
  for (std::size_t i = 0; i < n; ++i) {
    pipeline::Stage& stage = run.stages[i];
    const bool cut_launch = stage.state == StageState::Running && run.steps[i].kind == StepKind::Implement &&
                            stage.sessions.empty();
    if (stage.busy || cut_launch) {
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
  std::lock_guard<std::mutex> lock(s.mu);
  return std::any_of(s.runs.begin(), s.runs.end(), [&](const Run& r) { return is_active(r) && holds(r, id); });
}

std::optional<proto::Provenance> origin_of_session(const proto::SessionId& id) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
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
  std::lock_guard<std::mutex> lock(s.mu);
  return s.runs;
}

std::optional<Run> get_run(const std::string& run) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  if (Run* found = find_run(s, run)) return *found;
  return std::nullopt;
}

bool run_open(const std::string& id) {
  const std::optional<Run> run = get_run(id);
  return run && run->state == pipeline::RunState::Running;
}

bool run_active(const std::string& id) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  const Run* run = find_run(s, id);
  return run && is_unfinished(*run);
}

std::optional<proto::SessionId> run_session(const std::string& id) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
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
  std::lock_guard<std::mutex> lock(s.mu);
  std::vector<std::string> ids;
  for (const Run& r : s.runs)
    if (r.state == RunState::Running) ids.push_back(r.id);
  return ids;
}

bool update_run(const std::string& run, const std::function<void(Run&)>& edit) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  Run* found = find_run(s, run);
  if (!found) return false;
  edit(*found);
  s.dirty = true;
  return true;
}

void add_run(Run run) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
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
  std::vector<Run> runs;
  std::shared_ptr<vorod::DaemonState> daemon;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.dirty) return;
    s.dirty = false;
    runs = s.runs;
    daemon = s.daemon.lock();
  }
  Result<std::string> text = pipeline::runs_file_text(runs);
  Status written = text ? write_private(paths::pipelines_path(), *text) : Status(std::move(text).error());
  if (!written) {
    vorod::log("could not save the pipelines: " + error_text(std::move(written).error()));
    // Marked again so that the next pass tries the whole list once more.
    std::lock_guard<std::mutex> lock(s.mu);
    s.dirty = true;
  }
  if (daemon) vorod::broadcast_to_kind0(*daemon, proto::ServerMsg::PipelineRuns{std::move(runs)});
}

void flush() {
  {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mu);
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
  for (Run& run : runs) settle_cut_stages(run);
  const std::size_t open = std::count_if(runs.begin(), runs.end(), is_unfinished);
  if (open > 0) vorod::log(std::to_string(open) + " esteira(s) em andamento");
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  s.runs = std::move(runs);
  s.dirty = false;
  s.daemon = state;
}

void forget_all() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  s.runs.clear();
  s.dirty = false;
  s.daemon.reset();
}

}  // namespace pipelines
