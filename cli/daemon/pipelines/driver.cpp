#include "cli/daemon/pipelines/driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/daemon/automations/work.h"
#include "cli/daemon/check/check.h"
#include "cli/daemon/detached.h"
#include "cli/daemon/env.h"
#include "cli/daemon/finish/ship.h"
#include "cli/daemon/log.h"
#include "cli/daemon/pipelines/slots.h"
#include "cli/daemon/pipelines/store.h"
#include "cli/daemon/pipelines/thread.h"
#include "cli/daemon/secret_mask.h"
#include "cli/daemon/session.h"
#include "cli/daemon/session_create.h"
#include "cli/daemon/tasks/queue.h"
#include "cli/daemon/team/oneshot.h"
#include "cli/daemon/team/review.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/pipeline/decide.h"
#include "core/pipeline/texts.h"
#include "core/proto/activity.h"
#include "core/proto/create_request.h"
#include "core/proto/session.h"
#include "core/proto/text.h"
#include "core/times.h"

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

constexpr std::chrono::seconds kPlanLimit{900};
constexpr std::size_t kPlanMax = 4000;

std::string label_of(AgentKind kind) { return pipeline::agent_name(kind); }

// The stage starts: running from now, with no note and no phase.
void start_stage(const std::string& run, std::size_t index) {
  const std::uint64_t now = times::now_ms();
  update_run(run, [&](Run& r) {
    if (index >= r.stages.size()) return;
    Stage& stage = r.stages[index];
    stage.state = StageState::Running;
    stage.started_at = now;
    stage.note.reset();
    stage.phase = 0;
  });
}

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
      if (done && done->message) {
        view.answer = done->message;
        break;
      }
    }
  }
  view.busy = vorod::check::is_busy(id, false);
  return view;
}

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
  return ::stat(script.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::optional<std::string> start_implement(const vorod::StateHandle& daemon, const Run& run, const Step& step) {
  std::vector<AgentKind> kinds;
  if (step.agents.size() >= 2) {
    kinds = step.agents;
  } else {
    const AgentKind kind = step.agents.empty() ? run.default_agent : step.agents[0];
    kinds.assign(std::max<std::size_t>(step.count, 1), kind);
  }
  const std::string first = proto::first_line(run.task, 40);
  std::optional<proto::Group> group;
  if (kinds.size() > 1) group = proto::Group{"esteira-" + run.id + "-" + std::to_string(run.at), proto::GroupKind::Compare};
  start_stage(run.id, run.at);
  // Saved before the first agent starts: a restart sees the launch was under way.
  flush();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (std::optional<std::string> refused = take_automation_slot(run)) return refused;
    proto::CreateRequest request;
    request.agent = pipeline::agent_for_model(kinds[i], step.model);
    request.cwd = run.project;
    request.prompt = pipeline::work_prompt(step, run.task, run.plan);
    if (kinds.size() == 1) request.name = first;
    else if (step.agents.size() >= 2) request.name = first + " · " + label_of(kinds[i]);
    else request.name = first + " · #" + std::to_string(i + 1);
    request.worktree = proto::WorktreeRequest{};
    request.cols = 120;
    request.rows = 36;
    request.parent = run.by;
    request.group = group;
    Result<vorod::SessionHandle> made = vorod::create_session(daemon, request, proto::Typist::Voro{});
    if (!made)
      return i18n::tr("could not start %{label}: %{e}",
                      {{"label", label_of(kinds[i])}, {"e", error_text(std::move(made).error())}});
    const proto::SessionId id = (*made)->id();
    adopt_session(*daemon, id, run, run.at);
    update_run(run.id, [&](Run& r) {
      if (r.at < r.stages.size()) r.stages[r.at].sessions.push_back(id);
    });
    flush();
  }
  return std::nullopt;
}

std::optional<std::string> start_review(const vorod::StateHandle& daemon, const Run& run, const Step& step) {
  vorod::SessionHandle author = holder_of(*daemon, run);
  if (!author) return no_holder();
  const proto::SessionInfo info = author->info();
  const AgentKind by = !step.agents.empty()           ? step.agents[0]
                       : info.agent.kind == AgentKind::Claude ? AgentKind::Codex
                                                                : AgentKind::Claude;
  if (std::optional<std::string> refused = take_automation_slot(run)) return refused;
  const std::string reason = "this is a stage of pipeline «" + run.name + "», before the check and the PR.";
  Result<proto::SessionId> reviewer = review::start(daemon, info.id, by, reason);
  if (!reviewer) return error_text(std::move(reviewer).error());
  adopt_session(*daemon, *reviewer, run, run.at);
  start_stage(run.id, run.at);
  const std::uint32_t turns = author->info().turns;
  update_run(run.id, [&](Run& r) {
    if (r.at >= r.stages.size()) return;
    r.stages[r.at].sessions = {*reviewer};
    r.stages[r.at].mark = turns;
  });
  return std::nullopt;
}

std::optional<std::string> start_check_stage(const vorod::StateHandle& daemon, const Run& run) {
  vorod::SessionHandle holder = holder_of(*daemon, run);
  if (!holder) return no_holder();
  start_stage(run.id, run.at);
  const proto::SessionInfo info = holder->info();
  if (info.check == proto::CheckState::Passed || vorod::check::is_busy(info.id, false)) return std::nullopt;
  update_run(run.id, [&](Run& r) {
    if (r.at < r.stages.size()) r.stages[r.at].phase = 1;
  });
  start_check(*daemon, info.id);
  return std::nullopt;
}

std::optional<std::string> start_tell(const vorod::StateHandle& daemon, const Run& run, const Step& step) {
  vorod::SessionHandle holder = holder_of(*daemon, run);
  if (!holder) return no_holder();
  const std::string message = proto::typeable(pipeline::fill_placeholders(step.prompt.value_or(""), run.task, run.plan));
  std::uint32_t mark = 0;
  bool typed = false;
  {
    vorod::Session::Guard core = holder->lock();
    mark = core->info.turns;
    typed = core->send_input(message);
    if (!typed) {
      core->info.queue.push_back(message);
      ++mark;
    }
    const std::string note = typed ? i18n::tr("Pipeline «%{name}»: sent a request", {{"name", run.name}})
                                   : i18n::tr("Pipeline «%{name}»: left a request in the queue", {{"name", run.name}});
    vorod::push_activity(*core, *daemon, proto::ActivityKind::Note{note});
    vorod::broadcast_session(*daemon, core->info);
  }
  vorod::save_soon(*daemon);
  start_stage(run.id, run.at);
  update_run(run.id, [&](Run& r) {
    if (r.at < r.stages.size()) r.stages[r.at].mark = mark;
  });
  return std::nullopt;
}

std::optional<std::string> start_handoff(const vorod::StateHandle& daemon, const Run& run, const Step& step) {
  vorod::SessionHandle holder = holder_of(*daemon, run);
  if (!holder) return no_holder();
  if (step.agents.empty()) return i18n::tr("Say which AI to hand over to.");
  if (std::optional<std::string> refused = take_automation_slot(run)) return refused;
  Result<proto::SessionId> made =
      automations::hand_off(daemon, holder->id(), step.agents[0], "Stage of pipeline «" + run.name + "».");
  if (!made) return error_text(std::move(made).error());
  adopt_session(*daemon, *made, run, run.at);
  start_stage(run.id, run.at);
  update_run(run.id, [&](Run& r) {
    if (r.at < r.stages.size()) r.stages[r.at].sessions = {*made};
  });
  return std::nullopt;
}

void start_notify(const Run& run, const Step& step) {
  const std::string body =
      step.text ? pipeline::fill_placeholders(*step.text, run.task, run.plan)
                : i18n::tr("Reached «%{stage}».", {{"stage", pipeline::step_title(step, run.default_agent)}});
  // Recorded before the notice goes, so that a restart never sends it twice.
  start_stage(run.id, run.at);
  finish_stage(run.id, run.at, std::nullopt, i18n::translate("Notified you"));
  flush();
  notify_run(run, i18n::tr("Pipeline «%{name}»", {{"name", run.name}}), body, proto::NoticeKind::Done);
}

std::optional<std::string> start_background(const vorod::StateHandle& daemon, const Run& run) {
  const std::uint64_t now = times::now_ms();
  std::optional<Run> copy;
  update_run(run.id, [&](Run& r) {
    if (r.at >= r.stages.size()) return;
    Stage& stage = r.stages[r.at];
    stage.state = StageState::Running;
    stage.started_at = now;
    stage.note.reset();
    stage.busy = true;  // the phase stays: a yes already given holds
    copy = r;
  });
  if (!copy) return std::nullopt;
  flush();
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
    if (std::find(installed.begin(), installed.end(), kind) == installed.end())
      return Error(i18n::tr("%{label} is not installed", {{"label", label}}));
    return Error(i18n::tr("%{label} cannot plan without changing anything", {{"label", label}}));
  }
  auto path_of = daemon->login_env.find("PATH");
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
    std::vector<std::string> args = {"exec", "-s", "read-only", "--skip-git-repo-check", "-o", out.string()};
    if (step.model) {
      args.push_back("-m");
      args.push_back(*step.model);
    }
    args.push_back("--");
    args.push_back(vorod::mask_all(vorod::current_mask().get(), prompt));
    answer = oneshot::run(*daemon, *found, args, run.project, kPlanLimit, label);
    std::ifstream in(out);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (!proto::trim(text.str()).empty()) answer = text.str();
  }
  if (!answer) return std::move(answer).error();
  std::string trimmed(proto::trim(*answer));
  if (trimmed.empty()) return Error(i18n::tr("%{label} did not answer with a plan", {{"label", label}}));
  trimmed = proto::truncate(trimmed, kPlanMax);
  update_run(run.id, [&](Run& r) { r.plan = trimmed; });
  return i18n::tr("%{label} plan ready", {{"label", label}});
}

Result<std::string> open_pr(const vorod::StateHandle& daemon, const Run& run, const Step& step) {
  if (!run.subject) return Error(i18n::tr("There is no agent with the work to ship."));
  Result<std::string> url = finish::open_pull_request(*daemon, *run.subject, step.draft);
  if (!url) return std::move(url).error();
  update_run(run.id, [&](Run& r) { r.pr = *url; });
  return step.draft ? i18n::tr("Draft PR opened") : i18n::tr("PR opened");
}

void notify_ask(const Run& run, const std::string& note) {
  const bool pick = run.at < run.steps.size() && run.steps[run.at].kind == StepKind::Pick;
  notify_run(run, i18n::tr("Pipeline «%{name}»", {{"name", run.name}}),
             pick ? i18n::tr("Duel ready. %{why}", {{"why", note}}) : note, proto::NoticeKind::NeedsInput);
}

}  // namespace

std::optional<std::string> drive_pipeline(const vorod::StateHandle& daemon, const Run& run) {
  if (run.at >= run.steps.size()) return std::nullopt;
  const Step& step = run.steps[run.at];
  switch (step.kind) {
    case StepKind::Implement: return start_implement(daemon, run, step);
    case StepKind::Pick: return std::nullopt;
    case StepKind::Review: return start_review(daemon, run, step);
    case StepKind::Check: return start_check_stage(daemon, run);
    case StepKind::Tell: return start_tell(daemon, run, step);
    case StepKind::Handoff: return start_handoff(daemon, run, step);
    case StepKind::Notify: start_notify(run, step); return std::nullopt;
    case StepKind::Plan:
    case StepKind::OpenPr: return start_background(daemon, run);
  }
  return std::nullopt;
}

void run_background_step(const vorod::StateHandle& daemon, Run run, std::size_t index) {
  if (index >= run.steps.size()) return;
  const Step& step = run.steps[index];
  Result<std::string> note = Error("");
  if (step.kind == StepKind::Plan) note = plan(daemon, run, step);
  else if (step.kind == StepKind::OpenPr) note = open_pr(daemon, run, step);
  else return;
  std::optional<Run> now = get_run(run.id);
  if (!now || now->at != index || index >= now->stages.size()) return;
  const bool open = now->state == RunState::Running || now->state == RunState::Waiting || now->state == RunState::Failed;
  if (open && now->stages[index].busy) {
    if (note) finish_stage(run.id, index, std::nullopt, *note);
    else fail_stage(run.id, index, error_text(std::move(note).error()));
    wake();
    return;
  }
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

void adopt_session(vorod::DaemonState& daemon, const proto::SessionId& id, const Run& run, std::size_t index) {
  vorod::SessionHandle s = vorod::session(daemon, id);
  if (!s) return;
  const std::string stage = index < run.steps.size() ? pipeline::step_title(run.steps[index], run.default_agent) : "";
  {
    vorod::Session::Guard core = s->lock();
    if (run.origin) {
      core->info.origin = run.origin;
    } else {
      proto::Provenance origin;
      origin.by = proto::ProvenanceKind::Pipeline{run.project, run.id};
      core->info.origin = origin;
    }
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
  vorod::check::start(daemon, id, paths::project_root(s->info().cwd));
}

void advance(const vorod::StateHandle& daemon, const std::string& id) {
  for (int turn = 0; turn < kOutcomesPerPass; ++turn) {
    std::optional<Run> run = get_run(id);
    if (!run || run->state != RunState::Running) return;
    std::vector<pipeline::SessionView> views;
    for (const proto::SessionId& s : sessions_of(*run))
      if (std::optional<pipeline::SessionView> view = view_of(*daemon, s)) views.push_back(std::move(*view));
    // Only a Pick or a Check still to do asks whether the project has a check.
    const bool asks_check = run->at < run->steps.size() && run->at < run->stages.size() &&
                            run->stages[run->at].state == StageState::Todo &&
                            (run->steps[run->at].kind == StepKind::Pick || run->steps[run->at].kind == StepKind::Check);
    const bool check = asks_check && has_check(work_folder(*daemon, *run));
    const StageOutcome outcome = pipeline::decide(*run, views, times::now_ms(), check);
    const std::size_t at = run->at;
    switch (outcome.kind) {
      case StageOutcome::Kind::Wait: return;
      case StageOutcome::Kind::Start:
        if (std::optional<std::string> failed = drive_pipeline(daemon, *run)) fail_stage(id, at, *failed);
        break;
      case StageOutcome::Kind::Done: finish_stage(id, at, outcome.session, outcome.note); break;
      case StageOutcome::Kind::Skip: {
        const std::uint64_t now = times::now_ms();
        update_run(id, [&](Run& r) {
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
        if (outcome.session) start_check(*daemon, *outcome.session);
        break;
      case StageOutcome::Kind::Ask: {
        const std::string note = outcome.note.value_or("");
        update_run(id, [&](Run& r) {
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
  ops.wants_queue = [](const std::string& run) {
    const std::optional<RunState> now = run_state(run);
    return now && *now != RunState::Running;
  };
  ops.start_queue = [daemon] { tasks::kick(daemon); };
  ops.save_if_changed = [] { save(); };
  return ops;
}

Status start_driver(const vorod::StateHandle& daemon) {
  return vorod::start_detached("pipelines", [ops = driver_ops(daemon)] { thread_loop(wake_channel(), ops); });
}

}  // namespace pipelines
