#include "cli/daemon/session/watch.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>

#include "cli/daemon/procs/procfs.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/session/life.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/term/snapshot.h"
#include "core/i18n.h"
#include "core/limits/hit.h"
#include "core/permission/choices.h"
#include "core/times.h"
#include "core/utf8.h"

namespace watch {
namespace {

using proto::AgentKind;
using proto::Status;
using vorod::SessionCore;

// What one tick decided besides the record itself.
struct Tick {
  vorod::DaemonState& state;
  std::uint64_t now;
  bool every_second;
  bool changed = false;      // broadcast the record at the end
  bool announced = false;    // the record went out; save it
  bool save_screen = false;  // after the lock is released
  bool turn_ended = false;   // answers to questions between agents go out after the lock is released
};

// Milliseconds from `then` to `now`; 0 when `then` lies ahead.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

template <class E>
bool one_of(E value, std::initializer_list<E> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// Moves the session to `status` unless it is there already; true when it moved.
bool move_to(SessionCore& core, Status status, Tick& t) {
  if (core.info.status == status) return false;
  core.set_status(status, t.now);
  t.changed = true;
  return true;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

using i18n::tr;

// 1. A synchronized update that the program never closed reaches the screen.
void end_overdue_update(SessionCore& core) {
  core.terminal.end_synchronized_update_if_due(std::chrono::steady_clock::now());
}

// 2. Agents without hooks: a quiet Working agent has ended its turn.
void end_quiet_turn(SessionCore& core, Tick& t) {
  proto::SessionInfo& info = core.info;
  if (info.status != Status::Working || core.turn_tracking != vorod::kTurnsByScreen) return;
  if (info.agent.kind == AgentKind::Shell || since(t.now, info.last_output_at) <= kQuietTurnEnd) return;
  move_to(core, Status::Idle, t);
  info.unread = true;
  ++info.turns;
  core.turn_done(t.state, std::nullopt, true, t.now);
  t.turn_ended = true;
}

// The command in the foreground of a shell's terminal, other than the shell.
// The shell leads its terminal's session, so its stat names the terminal's
// foreground process group.
std::optional<std::string> foreground_command(const SessionCore& core) {
  if (!core.has_input() || core.process_group == 0) return std::nullopt;
  std::optional<std::vector<std::string>> fields = procs::stat_fields(static_cast<int>(core.process_group));
  if (!fields) return std::nullopt;
  std::optional<std::int64_t> group = procs::stat_field(*fields, 8);
  if (!group || *group <= 0 || *group == core.process_group) return std::nullopt;
  return procs::command_line(static_cast<int>(*group));
}

// 3. A plain terminal is Working while a command runs in it, titled by it.
void follow_shell(SessionCore& core, Tick& t) {
  proto::SessionInfo& info = core.info;
  if (info.agent.kind != AgentKind::Shell || !t.every_second || !core.has_input()) return;
  bool may_move = !one_of(info.status, {Status::Exited, Status::Lost});
  if (std::optional<std::string> command = foreground_command(core)) {
    std::string title = command_title(*command);
    if (info.title != title) {
      info.title = std::move(title);
      t.changed = true;
    }
    if (may_move) move_to(core, Status::Working, t);
    return;
  }
  if (since(t.now, info.last_output_at) <= kShellQuiet && info.status == Status::Working) return;
  if (info.title) {
    info.title.reset();
    t.changed = true;
  }
  bool long_run = info.status == Status::Working && since(t.now, info.status_since) > kShellLongRun;
  if (may_move && move_to(core, Status::Idle, t) && long_run) info.unread = true;
}

// 4. Only agents that can show a prompt, and whose screen is recent, are
// read. A Working agent is read too: some approvals (Codex's tool-server
// calls, Claude Code's own questions) reach no hook and only stop the turn
// on the screen.
bool reads_prompts(const SessionCore& core, std::uint64_t now) {
  const proto::SessionInfo& info = core.info;
  if (!core.last_output || since(now, *core.last_output) > kPromptOutputAge) return false;
  if (one_of(info.agent.kind, {AgentKind::OpenCode, AgentKind::Amp, AgentKind::Shell, AgentKind::Custom})) return false;
  return one_of(info.status, {Status::Starting, Status::NeedsInput, Status::Idle, Status::Working});
}

// Codex's empty input box, ready for a prompt: its placeholder or the hint
// of its footer (the screen in lower case).
bool codex_ready_box(std::string_view screen) {
  return screen.find("ask codex to do anything") != std::string_view::npos ||
         screen.find("? for shortcuts") != std::string_view::npos;
}

// 6. Codex says "esc to interrupt" while it works. Before its first prompt
// it reports nothing (no hook fires until then) and its redraws keep the
// start from timing out: its ready input box is what says it is Idle.
void follow_codex(SessionCore& core, std::string_view screen, Tick& t) {
  proto::SessionInfo& info = core.info;
  if (screen.find("esc to interrupt") == std::string_view::npos) {
    if (info.status == Status::Starting && info.sends_taken >= info.sends && !core.screen_prompt &&
        codex_ready_box(screen)) {
      core.fresh_start = false;
      move_to(core, Status::Idle, t);
    }
    return;
  }
  if (!one_of(info.status, {Status::Idle, Status::Starting}) || since(t.now, info.status_since) < kCodexSettle) return;
  core.fresh_start = false;
  move_to(core, Status::Working, t);
  info.unread = false;
}

// Sends the record to the clients; the save follows once the lock is gone.
void announce(SessionCore& core, Tick& t) {
  vorod::broadcast_session(t.state, core.info);
  t.announced = true;
}

// Moves a session to NeedsInput for `title` with `body` in its activity log.
void ask_user(SessionCore& core, const std::string& title, const std::string& body, Tick& t) {
  move_to(core, Status::NeedsInput, t);
  // A permission request on show (from the hook, or read off this screen) is what the user answers.
  core.info.attention = core.info.permission ? core.info.permission->sentence : title;
  core.info.unread = true;
  vorod::push_activity(core, t.state, proto::ActivityKind::NeedsInput{body});
  announce(core, t);
}

// Types "continue" for the user, as the daemon's own input.
void type_continue(SessionCore& core) {
  constexpr std::string_view kContinue = "continue";
  core.note_typed(kContinue, vorod::kTypedByVoro);
  core.paste(kContinue);
}

// 7. A usage limit that was announced less than a day ahead has lifted a
// minute ago: the agent is told to continue, unless the user typed since.
void resume_after_limit(SessionCore& core, Tick& t) {
  vorod::UsageLimit& limit = core.limit;
  if (!limit.pending || t.now < limit.reset_at + kLimitSlack) return;
  limit.pending = false;
  limit.last_handled = limit.reset_at;
  if (limit.reset_at - std::min(limit.reset_at, limit.seen_at) >= kDay) return;
  if (core.info.status != Status::Idle || core.last_input_at >= limit.seen_at || !core.has_input()) return;
  type_continue(core);
  vorod::push_activity(core, t.state, proto::ActivityKind::Note{tr("Limit lifted; Voro told it to continue")});
}

// 7. A retry that the hook handling scheduled after a passing provider
// error is due: the agent is told to continue, unless it went on meanwhile
// or the user typed since the failure.
void retry_failed_turn(SessionCore& core, Tick& t) {
  vorod::Retry& retry = core.retry;
  if (!retry.pending || t.now < retry.due) return;
  retry.pending = false;
  if (core.info.status != Status::Idle || core.last_input_at >= retry.failed_turn_at || !core.has_input()) return;
  type_continue(core);
  vorod::push_activity(core, t.state,
                       proto::ActivityKind::Note{tr("Trying again (%{n} of %{max})",
                                                    {{"n", retry.attempt}, {"max", vorod::kMaxRetries}})});
}

// 8. A prompt on screen asks for the user; true when it was announced now
// (the tick's other steps are then skipped).
bool follow_prompt(SessionCore& core, std::string_view screen, Tick& t) {
  // A choice right after the user's keys is theirs; but keys typed at a
  // prompt already flagged (moving between its answers) leave it standing.
  bool question_allowed = core.screen_prompt || since(t.now, core.last_input_at) > kQuestionAfterInput;
  bool working = core.info.status == Status::Working;
  std::optional<ScreenPrompt> prompt = recognise_prompt(screen, question_allowed, working);
  if (!prompt) core.unread_question_since.reset();
  if (prompt && !core.screen_prompt) {
    // The agent's hook already showed this prompt's request, and knows more
    // of it than the screen.
    if (core.info.permission && core.info.status == Status::NeedsInput) {
      core.screen_prompt = true;
      core.prompt_in_turn = working;
      core.unread_question_since.reset();
      return false;
    }
    const auto& screen_request = vorod::life::points().screen_request;
    std::optional<permission::Request> asked =
        screen_request ? screen_request(core.info, screen) : std::optional<permission::Request>();
    // A request in the middle of a turn, half drawn or with its hook still
    // on the way, is read in full a moment later: the question waits for it
    // a little.
    const bool hooks_tell = core.info.agent.kind == AgentKind::Claude && core.turn_tracking == vorod::kTurnsByHooks;
    if (!asked && prompt->question && working && hooks_tell) {
      if (!core.unread_question_since) core.unread_question_since = t.now;
      if (since(t.now, *core.unread_question_since) < kUnreadQuestionWait) return false;
    }
    core.unread_question_since.reset();
    core.screen_prompt = true;
    core.prompt_in_turn = working;
    if (asked) {
      // An agent asks leave for an action only in the middle of its work,
      // even while it still looks as if it were starting.
      core.prompt_in_turn = true;
      prompt->body = asked->sentence;
      core.set_permission(std::move(*asked));
    }
    ask_user(core, prompt->title, prompt->body, t);
    return true;
  }
  if (!prompt && core.screen_prompt) {
    core.screen_prompt = false;
    t.changed = true;
    if (core.info.status == Status::NeedsInput) {
      core.info.attention.reset();
      core.info.permission.reset();
      // Answered in the middle of a turn, the agent goes on with it.
      if (core.turn_started_at || core.prompt_in_turn) {
        core.fresh_start = false;
        move_to(core, Status::Working, t);
      } else {
        move_to(core, core.fresh_start ? Status::Starting : Status::Idle, t);
      }
    }
    core.prompt_in_turn = false;
  }
  return false;
}

// 9. An agent that never settles out of Starting is taken as Idle.
void end_starting(SessionCore& core, Tick& t) {
  proto::SessionInfo& info = core.info;
  if (info.status != Status::Starting) return;
  std::uint64_t reference = core.last_output ? *core.last_output : info.status_since + kStartingGrace;
  if (reference >= t.now) return;
  if (t.now - reference <= (core.fresh_start ? kFreshStartTimeout : kStartingTimeout)) return;
  core.fresh_start = false;
  move_to(core, Status::Idle, t);
}

// 9b. A text typed that no turn took up: a shell's command that ended
// within a tick, or a message the agent swallowed. Once the session has
// settled after it, a wait may count its state again.
void settle_sends(SessionCore& core, Tick& t) {
  proto::SessionInfo& info = core.info;
  if (info.sends_taken >= info.sends || !one_of(info.status, {Status::Idle, Status::NeedsInput})) return;
  const std::uint64_t settled_from = std::max(core.pasted_at.value_or(0), info.status_since);
  if (since(t.now, settled_from) <= kSendSettle || since(t.now, info.last_output_at) <= kSendQuiet) return;
  info.sends_taken = info.sends;
  t.changed = true;
}

// 10. A needs-input notice held back by the hooks is due; true when it was
// announced now (the tick's other steps are then skipped).
bool deliver_notice(SessionCore& core, Tick& t) {
  if (!core.pending_notice || core.pending_notice->due > t.now) return false;
  std::string text = std::move(core.pending_notice->text);
  core.pending_notice.reset();
  if (core.info.status != Status::Working) return false;
  ask_user(core, text, text, t);
  return true;
}

// 11. Text held back until the agent has been quiet for a moment.
void paste_deferred(SessionCore& core, Tick& t) {
  if (!core.deferred_paste || !core.has_input() || !core.last_output) return;
  if (since(t.now, core.info.last_output_at) <= kPasteQuiet) return;
  std::string text = std::move(*core.deferred_paste);
  core.deferred_paste.reset();
  core.paste(text);
}

// 12. The next queued prompt, once the agent is idle and the user has
// stopped typing.
void deliver_queued(SessionCore& core, Tick& t) {
  if (!core.pending_delivery || *core.pending_delivery > t.now) return;
  if (core.last_keystroke && since(t.now, *core.last_keystroke) < kKeystrokePause) return;
  core.pending_delivery.reset();
  proto::SessionInfo& info = core.info;
  if (info.status != Status::Idle || core.screen_prompt || !core.has_input() || info.queue.empty()) return;
  std::string text = info.queue.front();
  info.queue.erase(info.queue.begin());
  core.note_typed(text, vorod::kTypedByVoro);
  core.paste(text);
  // The turn it starts is the sender's (a rule's Tell, another agent's
  // message): a rule must know its own turn when that turn ends.
  events::mark_delivered(info.id, text, info.turns);
  if (core.turn_tracking != vorod::kTurnsByHooks) {
    std::string logged(utf8::prefix(text, kQueuedPromptLimit));
    vorod::push_activity(core, t.state, proto::ActivityKind::Prompt{std::move(logged), std::nullopt});
  }
  t.changed = true;
}

// 13 and 14: the recording goes to disk once a second, the screen every 20 s
// while it changes.
void keep_files(SessionCore& core, Tick& t) {
  if (t.every_second && core.recording) core.recording->flush();
  if (core.screen_dirty && since(t.now, core.last_screen_save) > kScreenSaveEvery) t.save_screen = true;
}

// Steps 1 to 14 under the session's lock; a prompt or notice announced on
// the way ends the tick early.
void steps(SessionCore& core, Tick& t) {
  end_overdue_update(core);
  end_quiet_turn(core, t);
  follow_shell(core, t);
  bool reads = reads_prompts(core, t.now);
  bool codex = core.info.agent.kind == AgentKind::Codex;
  std::optional<std::string> screen;
  if (t.every_second && (reads || codex)) screen = term::screen_lines(core.terminal, false);
  if (screen && codex) follow_codex(core, ascii_lower(*screen), t);
  if (screen) {
    if (std::optional<std::uint64_t> reset = limits::hit_reset_at(*screen, t.now)) note_usage_limit(t.state, core, *reset, t.now);
  }
  resume_after_limit(core, t);
  retry_failed_turn(core, t);
  if (screen && reads && follow_prompt(core, *screen, t)) return;
  end_starting(core, t);
  settle_sends(core, t);
  if (deliver_notice(core, t)) return;
  paste_deferred(core, t);
  deliver_queued(core, t);
  keep_files(core, t);
}

}  // namespace

std::optional<ScreenPrompt> recognise_prompt(std::string_view shown, bool question_allowed, bool working) {
  auto question = [] {
    return ScreenPrompt{tr("Question on screen"), tr("Asked a question and waits for you to choose"), true};
  };
  // In the middle of a turn the screen keeps the turn's own text (a prompt
  // of several lines looks like a choice): only a list of answers that the
  // agent is waiting on, at the bottom of the screen, counts, or a notice
  // that waits for Enter.
  auto answers = [&] {
    std::optional<permission::ChoiceList> list = permission::read_choices(shown);
    return (list && list->last) || permission::waits_for_enter(shown);
  };
  if (working) {
    if (question_allowed && answers()) return question();
    return std::nullopt;
  }
  const std::string screen = ascii_lower(std::string(shown));
  static constexpr std::string_view kTrust[] = {"trust this folder", "trust the files in this folder",
                                                "trust the contents of this directory",
                                                "allow codex to work in this folder", "trust this workspace"};
  for (std::string_view trust : kTrust) {
    if (screen.find(trust) != std::string_view::npos) {
      return ScreenPrompt{tr("Trust this folder?"), tr("Asks whether it can trust this folder before starting")};
    }
  }
  if (question_allowed && (term::has_reply_marker(screen) || answers())) return question();
  return std::nullopt;
}

std::string limit_text(std::uint64_t reset_at, std::uint64_t now) {
  std::string when = times::clock(reset_at);
  if (times::local_at(reset_at, 0, 0) != times::local_at(now, 0, 0)) {
    when = times::full_date(reset_at) + ", " + when;
  }
  if (reset_at >= now + kDay) return tr("Usage limit until %{when}", {{"when", when}});
  return tr("Usage limit until %{when}; Voro carries on by itself", {{"when", when}});
}

bool note_usage_limit(vorod::DaemonState& state, SessionCore& core, std::uint64_t reset_at, std::uint64_t now) {
  vorod::UsageLimit& limit = core.limit;
  if (reset_at <= limit.last_handled || (limit.pending && limit.reset_at == reset_at)) return false;
  limit.pending = true;
  limit.reset_at = reset_at;
  limit.seen_at = now;
  std::string text = limit_text(reset_at, now);
  core.info.last_message = text;
  vorod::push_activity(core, state, proto::ActivityKind::Note{std::move(text)});
  events::publish(core.info, automation::Trigger::LimitHit);
  return true;
}

std::string command_title(std::string_view command) {
  if (utf8::count(command) <= kTitleLimit) return std::string(command);
  return std::string(utf8::prefix(command, kTitleLimit - 1)) + "…";
}

void session(vorod::DaemonState& state, vorod::Session& session, std::uint64_t now, bool every_second) {
  Tick t{state, now, every_second};
  {
    vorod::Session::Guard core = session.lock();
    steps(*core, t);
    if (t.changed && !t.announced) announce(*core, t);
  }
  // What clients were told is saved too; the persist thread folds the requests.
  if (t.announced) vorod::save_soon(state);
  if (t.save_screen) session.save_screen(state);
  if (t.turn_ended) {
    if (const auto& turn_ended = vorod::life::points().turn_ended) turn_ended(state, session);
  }
}

}  // namespace watch
