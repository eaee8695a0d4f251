/*
 * Moves pipeline runs forward stage by stage. advance copies a run from the store, views its
 * sessions, asks pipeline::decide what comes next and acts on the answer, starting stages through
 * drive_pipeline. A copy may go stale, so changes go back through the store, where the stage index
 * is checked again. Agent ids derive from run, stage, attempt and copy, and a stage is saved
 * before its agents start, so resume_cut_start can tell after a restart what was already made.
 * Plans and PRs run on detached threads that report back to the store.
 */
#include "cli/daemon/pipelines/driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "cli/daemon/automations/work.h"
#include "cli/daemon/check/check.h"
#include "cli/daemon/finish/ship.h"
#include "cli/daemon/launch/env.h"
#include "cli/daemon/pipelines/slots.h"
#include "cli/daemon/pipelines/store.h"
#include "cli/daemon/pipelines/thread.h"
#include "cli/daemon/recording/secret_mask.h"
#include "cli/daemon/recovery/persist.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_create.h"
#include "cli/daemon/tasks/queue.h"
#include "cli/daemon/ai/oneshot.h"
#include "cli/daemon/team/review.h"
#include "core/digest.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/pipeline/decide.h"
#include "core/pipeline/texts.h"
#include "core/proto/activity.h"
#include "core/proto/create_request.h"
#include "core/proto/session.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/versioned.h"

namespace pipelines {
namespace {

namespace fs = std::filesystem;
using pipeline::Run;
using pipeline::RunState;
using pipeline::Stage;
using pipeline::StageOutcome;
using pipeline::StageState;
using pipeline::Step;
using pipeline::StepKind;
using proto::AgentKind;

// Fifteen minutes, the time limit given to whichever CLI makes the plan.
constexpr std::chrono::seconds kPlanLimit{900};
// Bounds the plan before it is stored in the run, because later stages put it into their prompts.
constexpr std::size_t kPlanMax = 4000;

std::string label_of(AgentKind kind) { return pipeline::agent_name(kind); }

// The stage starts: running from now, with no note and no phase.
void start_stage(const std::string& run, std::size_t index) {
  const std::uint64_t now = times::now_ms();
  update_run(run, [&](Run& r) {
    if (index >= r.stages.size()) return;
    Stage& stage = r.stages[index];
    stage.state = StageState::Running;
    // Also serves as the attempt number in stage_session_id: starting the stage again later gives
    // its agents new ids.
    stage.started_at = now;
    stage.note.reset();
    stage.phase = 0;
  });
}

// Null both when the run has no subject yet and when its session is gone. The stage starters
// answer either with no_holder().
vorod::SessionHandle holder_of(vorod::DaemonState& daemon, const Run& run) {
  return run.subject ? vorod::session(daemon, *run.subject) : nullptr;
}

std::string no_holder() { return i18n::tr("The agent with the work no longer exists."); }

// Read under one lock of the session, without copying its info or its
// activity: the driver looks at every agent of every run each pass.
std::optional<pipeline::SessionView> view_of(vorod::DaemonState& daemon, const proto::SessionId& id) {
  vorod::SessionHandle s = vorod::session(daemon, id);
  if (!s) return std::nullopt;
  pipeline::SessionView view;
  view.id = id;
  {
    vorod::Session::Guard core = s->lock();
    const proto::SessionInfo& info = core->info;
    view.status = info.status;
    view.exit_code = info.exit_code;
    view.turns = info.turns;
    view.status_since = info.status_since;
    view.check = info.check;
    // The newest finished turn's text.
    for (auto e = core->activity.rbegin(); e != core->activity.rend(); ++e) {
      const auto* done = e->kind.get_if<proto::ActivityKind::TurnDone>();
      // A finished turn without a message is passed over, so the answer may come from an older
      // turn than the last.
      if (done && done->message) {
        view.answer = done->message;
        break;
      }
    }
  }
  // Asked after the session's guard is released, so this flag may be a moment newer than the
  // fields above.
  view.busy = vorod::check::is_busy(id, false);
  return view;
}

// Lists each session once, in stage order, with the subject last if no stage has it. Stages
// holding A, B and then A, C with subject B give A, B, C.
std::vector<proto::SessionId> sessions_of(const Run& run) {
  std::vector<proto::SessionId> ids;
  for (const Stage& stage : run.stages)
    for (const proto::SessionId& id : stage.sessions)
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  if (run.subject && std::find(ids.begin(), ids.end(), *run.subject) == ids.end()) ids.push_back(*run.subject);
  return ids;
}

// The folder of the agent with the work, else the project.
fs::path work_folder(vorod::DaemonState& daemon, const Run& run) {
  std::optional<proto::SessionId> holder = run.subject;
  if (!holder) {
    // Walks back from the stage before the current one to the nearest Implement and takes its
    // first session. At stage 2 it looks at 1, then 0. The search ends at that Implement even if
    // it has no session, which leaves the project folder as the answer.
    for (std::size_t i = std::min<std::size_t>(run.at, run.stages.size()); i-- > 0;) {
      if (i < run.steps.size() && run.steps[i].kind == StepKind::Implement) {
        if (!run.stages[i].sessions.empty()) holder = run.stages[i].sessions.front();
        break;
      }
    }
  }
  if (holder)
    if (vorod::SessionHandle s = vorod::session(daemon, *holder)) return s->info().cwd;
  return run.project;
}

bool has_check(const fs::path& folder) {
  const fs::path script = paths::project_root(folder) / ".voro" / "check";
  struct stat st {};
  // Any one of the three execute bits is enough, and a symbolic link counts as what it points to.
  // A folder with this name does not count.
  return ::stat(script.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// The agent kinds an Implement step starts, one per copy.
std::vector<AgentKind> copy_kinds(const Run& run, const Step& step) {
  // Two or more named agents decide the copies themselves and count is ignored: two agents with
  // count 3 give two copies. With one agent or none, count copies of one kind are made, and a
  // count of 0 still gives one.
  if (step.agents.size() >= 2) return step.agents;
  const AgentKind kind = step.agents.empty() ? run.default_agent : step.agents[0];
  return std::vector<AgentKind>(std::max<std::size_t>(step.count, 1), kind);
}

// The attempt of the current stage: its start time, saved before the stage's
// first agent started.
std::uint64_t attempt_of(const std::string& run) {
  // Reads the store again because the caller's copy was taken before start_stage set the time. A
  // run that is gone or past its last stage gives 0.
  std::optional<Run> now = get_run(run);
  if (!now || now->at >= now->stages.size()) return 0;
  return now->stages[now->at].started_at.value_or(0);
}

std::vector<proto::SessionId> stage_sessions(const std::string& run, std::size_t index) {
  std::optional<Run> now = get_run(run);
  if (!now || index >= now->stages.size()) return {};
  return now->stages[index].sessions;
}

bool contains(const std::vector<proto::SessionId>& ids, const proto::SessionId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

proto::Provenance origin_for(const Run& run) {
  // A run that was itself started by something passes that origin on, so its agents belong to the
  // same chain. Otherwise the pipeline is their origin.
  if (run.origin) return *run.origin;
  proto::Provenance origin;
  origin.by = proto::ProvenanceKind::Pipeline{run.project, run.id};
  return origin;
}

// An agent that a stage started before the daemon stopped: in the daemon's
// map (it reached state.json), or only its holder is alive (it did not).
enum class Made { No, Known, HolderOnly };

Made made_before(vorod::DaemonState& daemon, const proto::SessionId& id) {
  // The map is asked first, because a session in it can be taken up at once. An error while
  // looking for the socket counts as no agent.
  if (vorod::session(daemon, id)) return Made::Known;
  std::error_code ec;
  return fs::exists(paths::pty_socket(id.text()), ec) ? Made::HolderOnly : Made::No;
}

std::string kept_running() {
  return i18n::tr("The daemon stopped while this stage was starting its agents; they kept running.");
}

// Takes up an agent that a cut start made: marked as the run's unless that
// was done before the daemon stopped.
void take_up(vorod::DaemonState& daemon, const proto::SessionId& id, const Run& run) {
  vorod::SessionHandle s = vorod::session(daemon, id);
  // adopt_session sets the origin, so a matching one means the adoption is already done. Adopting
  // again would add a second note to the agent's activity.
  if (s && s->info().origin != std::optional<proto::Provenance>(origin_for(run))) adopt_session(daemon, id, run, run.at);
}

// A test home may hold the driver between two copies' starts, so that a
// test can stop the daemon there; the user's own home never does.
void pause_between_copies() {
  if (paths::is_default_home()) return;
  const fs::path pause = paths::voro_home() / "pipeline-pause-copies";
  std::error_code ec;
  while (fs::exists(pause, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Starts the copies of the stage, or, `resuming` a start that a stopped
// daemon cut short, takes up the copies it made and starts only the others.
std::optional<std::string> start_implement(const vorod::StateHandle& daemon, const Run& run, const Step& step,
                                           bool resuming) {
  const std::vector<AgentKind> kinds = copy_kinds(run, step);
  const std::string first = proto::first_line(run.task, 40);
  std::optional<proto::Group> group;
  // The group id is built from the run and the stage index, so copies started after a restart join
  // those made before it: run ab at stage 2 gives esteira-ab-2.
  if (kinds.size() > 1) group = proto::Group{"esteira-" + run.id + "-" + std::to_string(run.at), proto::GroupKind::Compare};
  // A resumed start must keep the saved start time. A new one would change every derived id, and
  // the copies already made would not be recognised.
  if (!resuming) {
    start_stage(run.id, run.at);
    // Saved before the first agent starts: a restart sees the launch was under way.
    flush();
  }
  const std::uint64_t attempt = attempt_of(run.id);
  bool started_one = false;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const proto::SessionId id = stage_session_id(run.id, run.at, attempt, i);
    // The list is read from the store for each copy, since this loop adds to it and the caller's
    // run does not show that.
    if (contains(stage_sessions(run.id, run.at), id)) continue;
    const Made made = made_before(*daemon, id);
    // Such an agent cannot be adopted without a session in the map, and a second one must not
    // start under the same id, so the stage fails with this text.
    if (made == Made::HolderOnly) return kept_running();
    if (made == Made::Known) {
      take_up(*daemon, id, run);
    } else {
      // Each new copy takes a slot of its own, while one taken up after a restart takes none here.
      // A refusal at the third copy returns with the first two already listed in the stage.
      if (std::optional<std::string> refused = take_automation_slot(run)) return refused;
      if (started_one) pause_between_copies();
      proto::CreateRequest request;
      request.agent = pipeline::agent_for_model(kinds[i], step.model);
      request.cwd = run.project;
      request.prompt = pipeline::work_prompt(step, run.task, run.plan);
      // A lone agent is named after the task's first line. Copies by several named agents add the
      // agent's label, and copies of one kind add their number, so the second is shown as #2.
      if (kinds.size() == 1) request.name = first;
      else if (step.agents.size() >= 2) request.name = first + " · " + label_of(kinds[i]);
      else request.name = first + " · #" + std::to_string(i + 1);
      request.worktree = proto::WorktreeRequest{};
      request.cols = 120;
      request.rows = 36;
      request.parent = run.by;
      request.group = group;
      Result<vorod::SessionHandle> created = vorod::create_session(daemon, request, proto::Typist::Voro{}, id);
      if (!created)
        return i18n::tr("could not start %{label}: %{e}",
                        {{"label", label_of(kinds[i])}, {"e", error_text(std::move(created).error())}});
      // The agent is on disk before the stage names it: a restart finds it.
      vorod::save_state(*daemon);
      adopt_session(*daemon, id, run, run.at);
      started_one = true;
    }
    // Comes after the save and the adoption. If the daemon stops in between, the next start finds
    // the session through its id and only has to list it.
    update_run(run.id, [&](Run& r) {
      if (r.at < r.stages.size() && !contains(r.stages[r.at].sessions, id)) r.stages[r.at].sessions.push_back(id);
    });
    // Flushed for every copy, so a stop before the next one leaves this one listed.
    flush();
  }
  return std::nullopt;
}

// The one agent a Review or Handoff stage starts, made by `make` with its
// derived id unless a start that a stopped daemon cut short made it already.
std::optional<std::string> start_one(const vorod::StateHandle& daemon, const Run& run,
                                     const std::function<Result<proto::SessionId>(const proto::SessionId&)>& make) {
  // The attempt must be read after the stage's start was saved, or the id would belong to the
  // previous attempt. One agent means copy number 0.
  const proto::SessionId id = stage_session_id(run.id, run.at, attempt_of(run.id), 0);
  const Made made = made_before(*daemon, id);
  if (made == Made::HolderOnly) return kept_running();
  if (made == Made::Known) {
    take_up(*daemon, id, run);
  } else {
    Result<proto::SessionId> started = make(id);
    if (!started) return error_text(std::move(started).error());
    vorod::save_state(*daemon);
    adopt_session(*daemon, *started, run, run.at);
  }
  update_run(run.id, [&](Run& r) {
    // Stores the derived id and not the one make returned, so make has to create the session under
    // the id it is given.
    if (r.at < r.stages.size()) r.stages[r.at].sessions = {id};
  });
  flush();
  return std::nullopt;
}

// The stage is started and saved before its agent is: a restart that finds
// it running without one takes the agent up or starts it.
void start_saved(const std::string& run, std::size_t index, std::optional<std::uint32_t> mark) {
  start_stage(run, index);
  // start_stage leaves the mark alone, so without a value the stage keeps the one it had. Time and
  // mark then reach the disk in one flush.
  if (mark) {
    update_run(run, [&](Run& r) {
      if (index < r.stages.size()) r.stages[index].mark = *mark;
    });
  }
  flush();
}

std::optional<std::string> start_review(const vorod::StateHandle& daemon, const Run& run, const Step& step,
                                        bool resuming) {
  vorod::SessionHandle author = holder_of(*daemon, run);
  if (!author) return no_holder();
  const proto::SessionInfo info = author->info();
  // Only the first named agent reviews. Without one the reviewer differs from the author: Codex
  // reviews Claude, and Claude reviews every other kind.
  const AgentKind by = !step.agents.empty()           ? step.agents[0]
                       : info.agent.kind == AgentKind::Claude ? AgentKind::Codex
                                                                : AgentKind::Claude;
  if (!resuming) {
    // Asked before the stage is marked as running, so a refusal leaves no half-started stage. A
    // resumed start skips this because the first try already took the slot.
    if (std::optional<std::string> refused = take_automation_slot(run)) return refused;
    // The mark is the author's turn count from before the reviewer exists.
    start_saved(run.id, run.at, info.turns);
  }
  const std::string reason = "this is a stage of pipeline «" + run.name + "», before the check and the PR.";
  return start_one(daemon, run,
                   [&](const proto::SessionId& id) { return review::start(daemon, info.id, by, reason, id); });
}

std::optional<std::string> start_check_stage(const vorod::StateHandle& daemon, const Run& run) {
  vorod::SessionHandle holder = holder_of(*daemon, run);
  if (!holder) return no_holder();
  start_stage(run.id, run.at);
  const proto::SessionInfo info = holder->info();
  // A check that has passed or is under way serves as it is. The phase then stays 0, which tells
  // resume_cut_start that this stage started no check of its own.
  if (info.check == proto::CheckState::Passed || vorod::check::is_busy(info.id, false)) return std::nullopt;
  update_run(run.id, [&](Run& r) {
    if (r.at < r.stages.size()) r.stages[r.at].phase = 1;
  });
  // Saved before the check starts: a restart that finds no result for it
  // knows the check died with the daemon, and starts it again.
  flush();
  start_check(*daemon, info.id);
  return std::nullopt;
}

// told_since looks for these exact texts, so whatever start_tell writes to the activity must come
// from the same two functions.
std::string sent_note(const Run& run) { return i18n::tr("Pipeline «%{name}»: sent a request", {{"name", run.name}}); }
std::string queued_note(const Run& run) {
  return i18n::tr("Pipeline «%{name}»: left a request in the queue", {{"name", run.name}});
}

// Whether the agent's activity holds the stage's note from after `since`:
// then its request reached the agent, and is never sent twice.
bool told_since(const vorod::SessionHandle& holder, const Run& run, std::uint64_t since) {
  const std::string sent = sent_note(run);
  const std::string queued = queued_note(run);
  for (const proto::ActivityEntry& e : holder->activity()) {
    const auto* note = e.kind.get_if<proto::ActivityKind::Note>();
    // Notes from an earlier attempt are older than this stage's start and do not count. One from
    // the same millisecond does.
    if (note && e.at >= since && (note->text == sent || note->text == queued)) return true;
  }
  return false;
}

std::optional<std::string> start_tell(const vorod::StateHandle& daemon, const Run& run, const Step& step,
                                      bool resuming) {
  vorod::SessionHandle holder = holder_of(*daemon, run);
  if (!holder) return no_holder();
  const std::string message = proto::typeable(pipeline::fill_placeholders(step.prompt.value_or(""), run.task, run.plan));
  // Saves a first mark, so a stop before the exact one is known still leaves a usable value. When
  // resuming, the old start time stays, and with it the span that told_since searches.
  if (!resuming) start_saved(run.id, run.at, holder->info().turns);
  std::uint32_t mark = 0;
  bool typed = false;
  {
    // The turn count, the status and the sending share one lock, so no turn can begin or end
    // between reading them and typing the message.
    vorod::Session::Guard core = holder->lock();
    mark = core->info.turns;
    const bool idle = core->info.status == proto::Status::Idle;
    typed = core->send_or_queue(message);
    // Queued behind a turn under way: that turn ends first. Queued while
    // idle, its turn is the next.
    if (!typed && !idle) ++mark;
    // Written under the same lock as the request, so the activity never shows the session unlocked
    // with one and not the other. After a restart this note is the evidence that the request went
    // out.
    vorod::push_activity(*core, *daemon, proto::ActivityKind::Note{typed ? sent_note(run) : queued_note(run)});
    vorod::broadcast_session(*daemon, core->info);
  }
  vorod::save_soon(*daemon);
  update_run(run.id, [&](Run& r) {
    if (r.at < r.stages.size()) r.stages[r.at].mark = mark;
  });
  flush();
  return std::nullopt;
}

std::optional<std::string> start_handoff(const vorod::StateHandle& daemon, const Run& run, const Step& step,
                                         bool resuming) {
  vorod::SessionHandle holder = holder_of(*daemon, run);
  if (!holder) return no_holder();
  // Unlike a review, a handoff has no default agent. This and the holder are checked before the
  // slot is taken, so a stage that cannot start spends none.
  if (step.agents.empty()) return i18n::tr("Say which AI to hand over to.");
  if (!resuming) {
    if (std::optional<std::string> refused = take_automation_slot(run)) return refused;
    start_saved(run.id, run.at, std::nullopt);
  }
  const proto::SessionId from = holder->id();
  const std::string note = "Stage of pipeline «" + run.name + "».";
  return start_one(daemon, run, [&](const proto::SessionId& id) {
    return automations::hand_off(daemon, from, step.agents[0], note, id);
  });
}

void start_notify(const Run& run, const Step& step) {
  const std::string body =
      step.text ? pipeline::fill_placeholders(*step.text, run.task, run.plan)
                : i18n::tr("Reached «%{stage}».", {{"stage", pipeline::step_title(step, run.default_agent)}});
  // Recorded before the notice goes, so that a restart never sends it twice.
  start_stage(run.id, run.at);
  // The stage starts and ends in one call because there is no agent or answer to wait for.
  finish_stage(run.id, run.at, std::nullopt, i18n::translate("Notified you"));
  flush();
  notify_run(run, i18n::tr("Pipeline «%{name}»", {{"name", run.name}}), body, proto::NoticeKind::Done);
}

std::optional<std::string> start_background(const vorod::StateHandle& daemon, const Run& run) {
  const std::uint64_t now = times::now_ms();
  std::optional<Run> copy;
  // Does by hand what start_stage does, apart from the phase. Setting busy marks the stage as
  // owned by a background thread, and run_background_step reports into an open run only while it
  // is set.
  update_run(run.id, [&](Run& r) {
    if (r.at >= r.stages.size()) return;
    Stage& stage = r.stages[r.at];
    stage.state = StageState::Running;
    stage.started_at = now;
    stage.note.reset();
    stage.busy = true;  // the phase stays: a yes already given holds
    copy = r;
  });
  // The run is gone or past its last stage, so there is nothing to start and nothing to report as
  // failed.
  if (!copy) return std::nullopt;
  flush();
  // Read before the lambda moves the run out of the copy.
  const std::size_t index = copy->at;
  Status started = vorod::start_detached("pipeline-step", [daemon, run = std::move(*copy), index]() mutable {
    run_background_step(daemon, std::move(run), index);
  });
  if (!started) return error_text(std::move(started).error());
  return std::nullopt;
}

Result<std::string> plan(const vorod::StateHandle& daemon, const Run& run, const Step& step) {
  const AgentKind kind = step.agents.empty() ? AgentKind::Claude : step.agents[0];
  const std::string label = label_of(kind);
  if (kind != AgentKind::Claude && kind != AgentKind::Codex) {
    // Only Claude Code and Codex have a mode that changes nothing.
    const std::vector<AgentKind> installed = env::installed_agents(daemon->login_env);
    // Both branches refuse. The test only picks the message, so an agent that is missing is not
    // described as one that cannot plan.
    if (std::find(installed.begin(), installed.end(), kind) == installed.end())
      return Error(i18n::tr("%{label} is not installed", {{"label", label}}));
    return Error(i18n::tr("%{label} cannot plan without changing anything", {{"label", label}}));
  }
  auto path_of = daemon->login_env.find("PATH");
  // The CLI is looked up in the PATH of the login environment, which may differ from the daemon's
  // own. Without a PATH the search gets an empty string.
  const std::string search = path_of == daemon->login_env.end() ? std::string() : path_of->second;
  std::optional<fs::path> found = paths::find_executable(kind == AgentKind::Codex ? "codex" : "claude", search);
  if (!found) return Error(i18n::tr("%{label} is not installed", {{"label", label}}));
  const std::string prompt = pipeline::planning_prompt(step, run.task);
  Result<std::string> answer = Error("");
  if (kind == AgentKind::Claude) {
    std::vector<std::string> extra;
    if (step.model) extra = {"--model", *step.model};
    answer = oneshot::run_claude(*daemon, *found, extra, "medium", prompt, run.project, kPlanLimit);
  } else {
    // The answer file lives in a private folder of its own, removed after.
    const fs::path dir = fs::temp_directory_path() / ("voro-plano-" + proto::Uuid::random().text());
    VORO_TRY_STATUS(paths::ensure_private_dir(dir));
    const fs::path out = dir / ("voro-plano-" + proto::Uuid::random().text() + ".txt");
    // The read-only sandbox keeps Codex from changing files, the skipped check lets it run outside
    // a git repository, and -o names the file that receives its last message.
    std::vector<std::string> args = {"exec", "-s", "read-only", "--skip-git-repo-check", "-o", out.string()};
    if (step.model) {
      args.push_back("-m");
      args.push_back(*step.model);
    }
    // Ends the options, so a prompt that begins with a dash is still read as the prompt.
    args.push_back("--");
    args.push_back(vorod::mask_all(vorod::current_mask().get(), prompt));
    answer = oneshot::run(*daemon, *found, args, run.project, kPlanLimit, label);
    // Has to be read before the folder is removed. A missing file becomes empty text.
    const std::string text = versioned::read_bytes_or_none(out).value_or("");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    // Text in the file wins over what the run returned, even over an error. With a blank file the
    // run's own output or error stands.
    if (!proto::trim(text).empty()) answer = text;
  }
  if (!answer) return std::move(answer).error();
  std::string trimmed(proto::trim(*answer));
  if (trimmed.empty()) return Error(i18n::tr("%{label} did not answer with a plan", {{"label", label}}));
  trimmed = proto::truncate(trimmed, kPlanMax);
  // Later stages see the plan because advance copies the run afresh before it starts them.
  update_run(run.id, [&](Run& r) { r.plan = trimmed; });
  return i18n::tr("%{label} plan ready", {{"label", label}});
}

Result<std::string> open_pr(const vorod::StateHandle& daemon, const Run& run, const Step& step) {
  if (!run.subject) return Error(i18n::tr("There is no agent with the work to ship."));
  Result<std::string> url = finish::open_pull_request(*daemon, *run.subject, step.draft);
  if (!url) return std::move(url).error();
  // Recorded without looking at the run's state: the PR exists by now, even if the run was stopped
  // in the meantime. The closing notice takes its link from here.
  update_run(run.id, [&](Run& r) { r.pr = *url; });
  return step.draft ? i18n::tr("Draft PR opened") : i18n::tr("PR opened");
}

void notify_ask(const Run& run, const std::string& note) {
  const bool pick = run.at < run.steps.size() && run.steps[run.at].kind == StepKind::Pick;
  notify_run(run, i18n::tr("Pipeline «%{name}»", {{"name", run.name}}),
             pick ? i18n::tr("Duel ready. %{why}", {{"why", note}}) : note, proto::NoticeKind::NeedsInput);
}

// A stage that this daemon found running when it started may have been cut
// short by the stop of the one before: its agents half started, its request
// not typed, its check's result gone with the check. Takes up what was done
// and does the rest; a text fails the stage.
std::optional<std::string> resume_cut_start(const vorod::StateHandle& daemon, const Run& run) {
  if (run.at >= run.steps.size() || run.at >= run.stages.size()) return std::nullopt;
  const Step& step = run.steps[run.at];
  const Stage& stage = run.stages[run.at];
  // Only a stage saved as running can have been cut short. One still to do goes through the normal
  // start.
  if (stage.state != StageState::Running) return std::nullopt;
  switch (step.kind) {
    case StepKind::Implement:
      // With three copies wanted and one listed, start_implement goes over all three again, skips
      // the listed one and makes or takes up the other two.
      if (stage.sessions.size() < copy_kinds(run, step).size()) return start_implement(daemon, run, step, true);
      return std::nullopt;
    case StepKind::Review:
      if (stage.sessions.empty()) return start_review(daemon, run, step, true);
      return std::nullopt;
    case StepKind::Handoff:
      if (stage.sessions.empty()) return start_handoff(daemon, run, step, true);
      return std::nullopt;
    case StepKind::Tell: {
      vorod::SessionHandle holder = holder_of(*daemon, run);
      // The saved start time is the lower bound, so a request noted in an earlier attempt does not
      // stop this one from being sent.
      if (holder && !told_since(holder, run, stage.started_at.value_or(0))) return start_tell(daemon, run, step, true);
      return std::nullopt;
    }
    case StepKind::Check: {
      vorod::SessionHandle holder = holder_of(*daemon, run);
      // In phase 0 the stage was relying on a check it had not started, so none of its own can be
      // lost.
      if (stage.phase == 0 || !holder) return std::nullopt;
      const std::optional<proto::CheckState> check = holder->info().check;
      const bool result = check == proto::CheckState::Passed || check == proto::CheckState::Failed;
      // The check the stage started died with the daemon: it is started again.
      if (!result && !vorod::check::is_busy(holder->id(), false)) {
        // Starts nothing itself. It puts the phase back to 0, and advance then reads the run again
        // and lets decide choose.
        update_run(run.id, [&](Run& r) {
          if (r.at == run.at && r.at < r.stages.size()) r.stages[r.at].phase = 0;
        });
      }
      return std::nullopt;
    }
    // Pick starts nothing, and Notify is saved as finished before its notice goes. Plan and OpenPr
    // are not taken up here either.
    default: return std::nullopt;
  }
}

// The runs this daemon has looked at since it started.
bool first_sight(const std::string& run) {
  static std::mutex mu;
  static std::set<std::string>* seen = new std::set<std::string>();  // guarded by mu; used until the process ends
  std::lock_guard<std::mutex> lock(mu);
  // True once per run and daemon process. The set lives in memory alone, so a new daemon sees
  // every run for the first time again, which is what triggers the resume.
  return seen->insert(run).second;
}

}  // namespace

// A returned text is the reason the start failed, and advance fails the stage with it. No text
// means that the stage started or had nothing to start.
std::optional<std::string> drive_pipeline(const vorod::StateHandle& daemon, const Run& run) {
  if (run.at >= run.steps.size()) return std::nullopt;
  const Step& step = run.steps[run.at];
  switch (step.kind) {
    case StepKind::Implement: return start_implement(daemon, run, step, false);
    case StepKind::Pick: return std::nullopt;
    case StepKind::Review: return start_review(daemon, run, step, false);
    case StepKind::Check: return start_check_stage(daemon, run);
    case StepKind::Tell: return start_tell(daemon, run, step, false);
    case StepKind::Handoff: return start_handoff(daemon, run, step, false);
    case StepKind::Notify: start_notify(run, step); return std::nullopt;
    case StepKind::Plan:
    case StepKind::OpenPr: return start_background(daemon, run);
  }
  return std::nullopt;
}

// Runs on a detached thread that outlives the call that started it, so it owns its copy of the
// run.
void run_background_step(const vorod::StateHandle& daemon, Run run, std::size_t index) {
  if (index >= run.steps.size()) return;
  const Step& step = run.steps[index];
  Result<std::string> note = Error("");
  if (step.kind == StepKind::Plan) note = plan(daemon, run, step);
  else if (step.kind == StepKind::OpenPr) note = open_pr(daemon, run, step);
  else return;
  std::optional<Run> now = get_run(run.id);
  // The step may have taken minutes, so the run is read again. If it has moved to another stage,
  // this result no longer belongs anywhere and is dropped.
  if (!now || now->at != index || index >= now->stages.size()) return;
  // A failed run still accepts the result as long as the stage is marked busy, because the step
  // was under way when the run failed.
  const bool open = now->state == RunState::Running || now->state == RunState::Waiting || now->state == RunState::Failed;
  if (open && now->stages[index].busy) {
    if (note) finish_stage(run.id, index, std::nullopt, *note);
    else fail_stage(run.id, index, error_text(std::move(note).error()));
    // Rouses the driver thread to look at the new result.
    wake();
    return;
  }
  // The run ended while the step worked. A success is still written to its stage, leaving the
  // run's state and position alone, and a failure is dropped.
  if (!open && note) {
    const std::uint64_t ended = times::now_ms();
    update_run(run.id, [&](Run& r) {
      if (index >= r.stages.size()) return;
      r.stages[index].state = StageState::Done;
      r.stages[index].note = *note;
      r.stages[index].ended_at = ended;
      r.stages[index].busy = false;
    });
  }
}

proto::SessionId stage_session_id(const std::string& run, std::size_t stage, std::uint64_t attempt, std::size_t copy) {
  // The same four values always give the same id, which lets a restart find its agents. The line
  // breaks keep stage 1, attempt 12 apart from stage 11, attempt 2.
  const std::string bytes = digest::sha256(run + "\n" + std::to_string(stage) + "\n" + std::to_string(attempt) + "\n" +
                                           std::to_string(copy));
  proto::SessionId id;
  // Takes the first 16 of the digest's 32 bytes, the size of a UUID.
  std::copy_n(bytes.begin(), 16, id.bytes.begin());
  // Sets the UUID version to 4 and, on the next line, the standard variant. A byte of 0x3c becomes
  // 0x4c here, and 0xff becomes 0xbf there.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return id;
}

void adopt_session(vorod::DaemonState& daemon, const proto::SessionId& id, const Run& run, std::size_t index) {
  vorod::SessionHandle s = vorod::session(daemon, id);
  if (!s) return;
  const std::string stage = index < run.steps.size() ? pipeline::step_title(run.steps[index], run.default_agent) : "";
  {
    vorod::Session::Guard core = s->lock();
    // take_up compares this origin to see whether the adoption was done, so it is set together
    // with the note under one lock.
    core->info.origin = origin_for(run);
    vorod::push_activity(*core, daemon,
                         proto::ActivityKind::Note{i18n::tr("Started by pipeline «%{name}» · %{stage}",
                                                            {{"name", run.name}, {"stage", stage}})});
    vorod::broadcast_session(daemon, core->info);
  }
  vorod::save_soon(daemon);
}

void start_check(vorod::DaemonState& daemon, const proto::SessionId& id) {
  vorod::SessionHandle s = vorod::session(daemon, id);
  if (!s) return;
  // Uses the same project root in which has_check looks for the script.
  vorod::check::start(daemon, id, paths::project_root(s->info().cwd));
}

void advance(const vorod::StateHandle& daemon, const std::string& id) {
  // Bounds the outcomes handled in one pass, so a run with many quick stages cannot keep the
  // driver from the others.
  for (int turn = 0; turn < kOutcomesPerPass; ++turn) {
    std::optional<Run> run = get_run(id);
    // Read again on every turn, since the last outcome or a user's command may have changed the
    // run. Any state but Running ends the pass.
    if (!run || run->state != RunState::Running) return;
    if (turn == 0 && first_sight(id)) {
      if (std::optional<std::string> failed = resume_cut_start(daemon, *run)) {
        fail_stage(id, run->at, *failed);
        return;
      }
      // The resume may have added sessions or changed the phase, and decide must not work from the
      // older copy.
      run = get_run(id);
      if (!run || run->state != RunState::Running) return;
    }
    std::vector<pipeline::SessionView> views;
    for (const proto::SessionId& s : sessions_of(*run))
      if (std::optional<pipeline::SessionView> view = view_of(*daemon, s)) views.push_back(std::move(*view));
    // Only a Pick or a Check still to do asks whether the project has a check.
    const bool asks_check = run->at < run->steps.size() && run->at < run->stages.size() &&
                            run->stages[run->at].state == StageState::Todo &&
                            (run->steps[run->at].kind == StepKind::Pick || run->steps[run->at].kind == StepKind::Check);
    // The flag comes first so that the disk is left alone on passes that do not need the answer.
    const bool check = asks_check && has_check(work_folder(*daemon, *run));
    const StageOutcome outcome = pipeline::decide(*run, views, times::now_ms(), check);
    const std::size_t at = run->at;
    switch (outcome.kind) {
      case StageOutcome::Kind::Wait: return;
      case StageOutcome::Kind::Start:
        // After a start the loop goes round again, and decide then judges the stage as it was
        // saved.
        if (std::optional<std::string> failed = drive_pipeline(daemon, *run)) fail_stage(id, at, *failed);
        break;
      case StageOutcome::Kind::Done: finish_stage(id, at, outcome.session, outcome.note); break;
      case StageOutcome::Kind::Skip: {
        const std::uint64_t now = times::now_ms();
        update_run(id, [&](Run& r) {
          // The position must still be the one decide judged. Otherwise a stage that moved on in
          // the meantime would be skipped without having been looked at.
          if (r.at != at || at >= r.stages.size()) return;
          r.stages[at].state = StageState::Skipped;
          r.stages[at].note = outcome.note;
          r.stages[at].ended_at = now;
          r.at += 1;
        });
        break;
      }
      case StageOutcome::Kind::NeedCheck:
        update_run(id, [&](Run& r) {
          if (r.at == at && at < r.stages.size()) r.stages[at].phase = 1;
        });
        // Saved before the check starts, as in start_check_stage, so that a restart can tell that
        // a check was under way.
        flush();
        if (outcome.session) start_check(*daemon, *outcome.session);
        break;
      case StageOutcome::Kind::Ask: {
        const std::string note = outcome.note.value_or("");
        update_run(id, [&](Run& r) {
          // Leaving Running also ends this pass: the next turn returns at its state test, and the
          // run stays put until something sets it running again.
          r.state = RunState::Waiting;
          if (at < r.stages.size()) {
            r.stages[at].state = StageState::Waiting;
            r.stages[at].note = note;
          }
        });
        notify_ask(*run, note);
        break;
      }
      case StageOutcome::Kind::Fail: {
        std::string text = outcome.note.value_or("");
        const bool at_check = at < run->steps.size() && run->steps[at].kind == StepKind::Check;
        // For a check that has used up its fix attempts, this replaces the text that decide gave.
        if (at_check && run->subject && vorod::check::keeps_failing(*run->subject))
          text = i18n::tr("I stopped at the check: it keeps failing after 3 fix attempts.");
        fail_stage(id, at, text);
        break;
      }
      case StageOutcome::Kind::Finished: {
        std::optional<Run> done;
        const std::uint64_t now = times::now_ms();
        update_run(id, [&](Run& r) {
          r.state = RunState::Done;
          r.ended_at = now;
          // Copied inside the update, so the notice is built from the final run, including a PR
          // link recorded after this pass took its own copy.
          done = r;
        });
        vorod::log("pipeline " + id + " done");
        if (done)
          notify_run(*done, i18n::tr("Pipeline «%{name}» done", {{"name", done->name}}),
                     done->pr ? i18n::tr("PR opened: %{url}", {{"url", *done->pr}}) : i18n::tr("All stages done."),
                     proto::NoticeKind::Done);
        return;
      }
    }
  }
}

DriverOps driver_ops(const vorod::StateHandle& daemon) {
  DriverOps ops;
  ops.take_pending = [] { return running_ids(); };
  ops.advance = [daemon](const std::string& run) { advance(daemon, run); };
  // True for a run that still exists and has stopped running, whether done, failed or waiting. A
  // run that is gone gives false.
  ops.wants_queue = [](const std::string& run) {
    const std::optional<RunState> now = run_state(run);
    return now && *now != RunState::Running;
  };
  ops.start_queue = [daemon] { tasks::kick(daemon); };
  ops.save_if_changed = [] { save(); };
  return ops;
}

// Returns once the thread is started, with an error if it could not be. Nothing here prevents a
// second driver, so call it once per daemon.
Status start_driver(const vorod::StateHandle& daemon) {
  return vorod::start_detached("pipelines", [ops = driver_ops(daemon)] { thread_loop(wake_channel(), ops); });
}

}  // namespace pipelines
