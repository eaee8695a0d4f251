#include "cli/daemon/session/session_run.h"

#include <filesystem>

#include "cli/daemon/debug/portals.h"
#include "cli/daemon/journal/journal.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/session/life.h"
#include "cli/daemon/session/session_files.h"
#include "cli/daemon/session/session_notice.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/proto/server_msg.h"
#include "core/times.h"

namespace vorod {
namespace {

using proto::ActivityKind;
using SessionStatus = proto::Status;

using i18n::tr;

std::string exit_text(std::optional<std::int32_t> code) {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

// The program is gone: what the session no longer has.
void clear_run(SessionCore& core) {
  core.link.reset();
  core.info.pid.reset();
  core.info.ports.clear();
  core.info.subagents = 0;
  core.info.subagent_runs.clear();
}

// The landing of the session's output journal, which each read of its
// terminal goes into and stays in until the feed masked it and kept it in
// the journal (Session::feed).
class JournalKeeper final : public holder::OutputKeeper {
 public:
  explicit JournalKeeper(std::shared_ptr<journal::Journal> journal) : journal_(std::move(journal)) {}
  std::span<char> landing() override { return journal_->landing(); }
  void keep(std::string_view bytes) override { journal_->took(bytes); }
  // The feed lets go of the bytes, once they are kept masked.
  void landed(std::size_t) override {}
  void idle() override { journal_->idle(); }

 private:
  std::shared_ptr<journal::Journal> journal_;
};

void publish_lost(const proto::SessionInfo& info) {
  events::enqueue(events::session_event(automation::Trigger::AgentLost, info));
}

}  // namespace

std::uint8_t turn_tracking_of(launch::HookStyle hooks) {
  switch (hooks) {
    case launch::HookStyle::Claude:
    case launch::HookStyle::Codex:
      return kTurnsByHooks;
    case launch::HookStyle::None:
      break;
  }
  return kTurnsByScreen;
}

std::string shell_path(std::string_view path) {
  const std::string pinned = (paths::clis_dir() / "bin").string();
  std::string out;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find(':', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view entry = path.substr(at, end - at);
    while (entry.size() > 1 && entry.back() == '/') entry.remove_suffix(1);
    if (!entry.empty() && entry != pinned) {
      if (!out.empty()) out += ':';
      out += path.substr(at, end - at);
    }
    at = end + 1;
  }
  return out;
}

Status start_session(const SessionHandle& session, const StateHandle& state, launch::Launch launch) {
  holder::StartSpec spec;
  proto::AgentKind kind;
  proto::SessionInfo record;
  std::filesystem::path folder;
  {
    auto core = session->lock();
    record = core->info;
    spec.id = core->info.id;
    spec.cwd = core->info.cwd.string();
    folder = core->info.cwd;
    spec.cols = static_cast<std::uint16_t>(core->terminal.columns());
    spec.rows = static_cast<std::uint16_t>(core->terminal.rows());
    kind = core->info.agent.kind;
  }
  spec.env = state->login_env;
  for (auto& [name, value] : launch.env) spec.env[name] = std::move(value);
  // The project's own ports and app address, so agents of different
  // projects and worktrees never fight over one port.
  for (auto& [name, value] : portals::assign(folder)) spec.env[name] = std::move(value);
  auto path = spec.env.find("PATH");
  if (kind == proto::AgentKind::Shell && path != spec.env.end()) path->second = shell_path(path->second);
  spec.program = launch.program;
  spec.args = launch.args;
  spec.dir = paths::session_dir(spec.id.text());
  // What a start that lost state.json needs to know this session again,
  // written before anyone hears of the session. The holder keeps a copy: on
  // a full disk it is the only one.
  Result<std::string> text = session_record(record);
  Status recorded = text ? write_session_record(spec.id, *text) : Status(text.error());
  if (!recorded) log("could not write the record of " + spec.id.short_id() + ": " + recorded.error().text());
  if (text) spec.record = std::move(*text);

  Result<holder::Holder> started = holder::start(spec);
  if (!started) return std::move(started).error();
  Result<std::unique_ptr<record::Recorder>> recording = record::Recorder::open(spec.dir, spec.cols, spec.rows);
  {
    auto core = session->lock();
    if (!core->journal) {
      journal::Contents start;
      start.end = core->journal_fed;
      Result<std::shared_ptr<journal::Journal>> made = journal::Journal::create(spec.dir, start, start.end);
      if (made) {
        core->journal = std::move(*made);
      } else {
        log("session " + spec.id.short_id() + " runs without an output journal: " + made.error().text());
      }
    }
    if (recording && core->journal) (*recording)->track(core->journal_fed, journal::cast_marker(core->journal));
    core->info.pid = started->pid;
    core->info.exit_code.reset();
    core->output_since.reset();
    core->deferred_paste = std::move(launch.typed_prompt);
    core->hooks = launch.hooks;
    core->turn_tracking = turn_tracking_of(launch.hooks);
    core->stop_marker.reset();
    if (recording) core->recording = std::move(*recording);
  }
  // The screen as it is before the program prints (a restart line, the
  // last run's end) is the journal's mark to replay from.
  session->save_screen(*state);
  return attach_holder(session, state, std::move(*started));
}

Status attach_holder(const SessionHandle& session, const StateHandle& state, holder::Holder holder) {
  std::weak_ptr<Session> weak = session;
  std::weak_ptr<DaemonState> weak_state = state;
  holder::SessionSink sink;
  std::shared_ptr<journal::Journal> kept = session->lock()->journal;
  if (kept) sink.keep = std::make_shared<JournalKeeper>(std::move(kept));
  // A batch is masked while the one before it goes into the screen.
  sink.prepare = [weak, weak_state](std::string_view bytes) {
    holder::PreparedFeed out;
    SessionHandle s = weak.lock();
    if (!s || !weak_state.lock()) return out;
    auto prepared = std::make_shared<PreparedOutput>(s->prepare_output(bytes));
    out.again = prepared->held;
    out.rest = [weak, weak_state, prepared] {
      SessionHandle s = weak.lock();
      StateHandle st = weak_state.lock();
      if (s && st) s->apply_output(*st, std::move(*prepared));
    };
    return out;
  };
  sink.program_ended = [weak, weak_state](std::uint32_t pid, std::int32_t code) {
    SessionHandle s = weak.lock();
    StateHandle st = weak_state.lock();
    if (s && st) program_ended(s, st, pid, code);
  };
  sink.holder_died = [weak, weak_state](std::uint32_t pid) {
    SessionHandle s = weak.lock();
    StateHandle st = weak_state.lock();
    if (s && st) holder_died(s, st, pid);
  };
  return holder::attach_session(std::move(holder), session->id(), std::move(sink),
                                [&session](std::unique_ptr<holder::TerminalLink> link) {
                                  auto core = session->lock();
                                  core->process_group = link->pid();
                                  core->link = std::move(link);
                                  // A sequence the last program left unfinished is no part of this one's.
                                  session->restart_graphics();
                                });
}

void write_input(const SessionHandle& session, std::string_view bytes) {
  auto core = session->lock();
  std::uint64_t now = times::now_ms();
  core->last_input_at = now;
  core->last_keystroke = now;
  if (core->link) core->link->send({holder::TerminalInput::Kind::Bytes, std::string(bytes)});
}

void program_ended(const SessionHandle& session, const StateHandle& state, std::uint32_t group, std::int32_t code) {
  const std::uint64_t now = times::now_ms();
  std::optional<std::int32_t> exit;
  std::optional<SessionNotice> notice;
  {
    auto core = session->lock();
    if (!core->link || group != core->process_group) return;
    clear_run(*core);
    if (code != -1 && core->stop_marker != group) exit = code;
    core->stop_marker.reset();
    session_files::remove_stopping(core->info.id);
    core->info.exit_code = exit;
    core->set_status(SessionStatus::Exited, now);
    core->info.attention.reset();
    push_activity(*core, *state, ActivityKind::Exited{exit});
    if (core->recording) core->recording->flush();
    if (exit && *exit != 0) core->info.unread = true;
    broadcast_session(*state, core->info);
    if (exit && *exit != 0 && !state->stopping.load()) {
      publish_lost(core->info);
      notice = SessionNotice{proto::NoticeKind::Exited, core->info.display_name(),
                             tr("Exited with code %{code}", {{"code", std::to_string(*exit)}})};
    }
  }
  if (const auto& ended = life::points().program_ended) ended(session->id(), exit);
  session->save_screen(*state);
  save_soon(*state);
  log("session " + session->id().short_id() + " ended with " + exit_text(exit));
  if (notice) notify_session(*state, session->id(), *notice);
}

void holder_died(const SessionHandle& session, const StateHandle& state, std::uint32_t group) {
  {
    auto core = session->lock();
    if (!core->link || group != core->process_group) return;
    clear_run(*core);
    procs::kill_group(static_cast<int>(group));
    core->was_working = core->info.status == SessionStatus::Working;
    core->set_status(SessionStatus::Lost, times::now_ms());
    core->info.attention.reset();
    push_activity(*core, *state,
                  ActivityKind::Note{tr("The process holding the terminal died and the agent was ended")});
    if (core->recording) core->recording->flush();
    broadcast_session(*state, core->info);
    publish_lost(core->info);
  }
  if (const auto& ended = life::points().program_ended) ended(session->id(), std::nullopt);
  session->save_screen(*state);
  save_soon(*state);
  log("session " + session->id().short_id() + ": the terminal holder died");
  if (settings::flag("auto_resume", true)) (void)auto_resume(session, state);
}

void begin_stop(const SessionHandle& session) {
  std::uint32_t group = 0;
  {
    auto core = session->lock();
    if (!core->link) {
      core->stop_marker.reset();
      return;
    }
    group = core->process_group;
    core->stop_marker = group;
    session_files::write_stopping(core->info.id, group);
  }
  procs::kill_group(static_cast<int>(group));
}

std::optional<std::shared_future<void>> release_reader(const SessionHandle& session) {
  auto core = session->lock();
  if (!core->link) return std::nullopt;
  core->link->stop_gently();
  return core->link->output_end();
}

Status resume_session(const SessionHandle& session, const StateHandle& state) {
  proto::SessionInfo info = session->info();
  if (info.pid) return Error(tr("The session is still running"));
  std::error_code ec;
  if (!std::filesystem::is_directory(info.cwd, ec)) {
    return Error(tr("The folder %{path} no longer exists", {{"path", paths::tildify(info.cwd)}}));
  }
  const bool resuming = launch::kind_row(info.agent.kind).resumable && info.agent_session;
  launch::LaunchMode mode = resuming ? launch::LaunchMode(launch::Resume{info.agent_session})
                                     : launch::LaunchMode(launch::New{std::nullopt, info.name});
  Result<launch::Launch> built = launch::agent_command(info.agent, info.id, mode, info.cwd, state->login_env);
  if (!built) return std::move(built).error();
  {
    auto core = session->lock();
    const std::uint64_t now = times::now_ms();
    std::string when = times::clock(now);
    std::string line = "\x1b[0m\r\n\x1b[2m\u2500\u2500 " +
                       (resuming ? tr("resumed at %{time}", {{"time", when}}) : tr("restarted at %{time}", {{"time", when}})) +
                       " \u2500\u2500\x1b[0m\r\n";
    core->terminal.feed(line);
    send_to_viewers(*core, proto::ServerMsg::Output{info.id, wire::Bytes(line.begin(), line.end())});
    core->events.clear();
    core->set_status(SessionStatus::Starting, now);
    core->info.unread = false;
    core->info.attention.reset();
    if (built->agent_session) core->info.agent_session = built->agent_session;
    push_activity(*core, *state, ActivityKind::Started{built->command});
  }
  if (const auto& starting = life::points().starting) starting(*state, session->info());
  if (const auto& launched = life::points().launched) launched(info.id, info.agent.kind, built->program, resuming, false);
  VORO_TRY_STATUS(start_session(session, state, std::move(*built)));
  broadcast_session(*state, session->info());
  save_soon(*state);
  return {};
}

Status auto_resume(const SessionHandle& session, const StateHandle& state) {
  {
    auto core = session->lock();
    bool can = launch::kind_row(core->info.agent.kind).resumable && core->info.agent_session;
    if (!can || core->info.status != SessionStatus::Lost) return {};
  }
  Status resumed = resume_session(session, state);
  if (!resumed) {
    log("did not resume " + session->id().short_id() + ": " + resumed.error().text());
    return resumed;
  }
  auto core = session->lock();
  bool was_working = std::exchange(core->was_working, false);
  if (was_working) {
    core->deferred_paste = "continue";
    push_activity(*core, *state, ActivityKind::Note{tr("Resumed on its own after the restart, to continue the turn")});
  } else {
    push_activity(*core, *state, ActivityKind::Note{tr("Resumed on its own after the restart")});
  }
  return {};
}

void auto_resume_all(const StateHandle& state) {
  for (const SessionHandle& s : sessions(*state)) (void)auto_resume(s, state);
}

}  // namespace vorod
