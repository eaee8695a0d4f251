#include "cli/daemon/session/session_adopt.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/daemon/journal/journal.h"
#include "cli/daemon/launch/launch_kinds.h"
#include "cli/daemon/recording/recording.h"
#include "cli/daemon/recording/secret_mask.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/activity.h"
#include "cli/daemon/session/session_run.h"
#include "cli/daemon/term/snapshot.h"
#include "core/paths.h"
#include "core/permission/choices.h"
#include "core/procs.h"
#include "core/times.h"
#include "core/versioned.h"

namespace vorod {
namespace {

using SessionStatus = proto::Status;

bool ended(SessionStatus s) { return s == SessionStatus::Exited || s == SessionStatus::Lost; }

using StatusHistory = std::vector<std::pair<std::uint64_t, SessionStatus>>;

// status.jsonl takes each change at once, state.json a moment later: a daemon
// killed in between saved a status that was already over, and an agent whose
// turn had ended would come back as working. The newer record wins.
void catch_up_status(proto::SessionInfo& saved, const StatusHistory& history) {
  if (history.empty() || ended(saved.status)) return;
  const auto& [at, status] = history.back();
  if (at <= saved.status_since || status == saved.status || ended(status)) return;
  if (saved.status == SessionStatus::Working) saved.working_ms += at - saved.status_since;
  saved.status = status;
  saved.status_since = at;
  if (status != SessionStatus::NeedsInput) {
    saved.attention.reset();
    saved.permission.reset();
  }
}

// Likewise a turn that ended after the last save: its end reached the
// activity file at once but not the saved count, and whatever waits for the
// count to move (a pipeline stage, a follow-up) would wait for ever. The turns
// that ended after the saved state's working spell began are the ones it
// missed. Runs before the status catches up, on the status as saved.
void catch_up_turns(proto::SessionInfo& saved, const StatusHistory& history,
                    const std::vector<proto::ActivityEntry>& activity) {
  if (ended(saved.status)) return;
  std::optional<std::uint64_t> working_since;
  if (saved.status == SessionStatus::Working) {
    working_since = saved.status_since;
  } else {
    for (const auto& [at, status] : history) {
      if (at > saved.status_since && status == SessionStatus::Working) {
        working_since = at;
        break;
      }
    }
  }
  if (!working_since) return;
  const auto missed = std::count_if(activity.begin(), activity.end(), [&](const proto::ActivityEntry& e) {
    return e.at > *working_since && e.kind.is<proto::ActivityKind::TurnDone>();
  });
  saved.turns += static_cast<std::uint32_t>(missed);
}

void clear_checks(proto::SessionInfo& info, bool every_spin) {
  if (info.check == proto::CheckState::Running) info.check.reset();
  if (info.spin && (every_spin || info.spin->rule == intel::SpinRule::Check)) info.spin.reset();
}

std::string lower_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The adopted agent's screen may show a question it still waits on.
void note_screen_prompt(SessionCore& core) {
  core.screen_prompt = false;
  if (core.info.status != SessionStatus::NeedsInput) return;
  std::string shown = term::screen_lines(core.terminal, false);
  std::string screen = lower_ascii(shown);
  std::optional<permission::ChoiceList> answers = permission::read_choices(shown);
  core.screen_prompt = shows_trust_prompt(screen) || term::has_reply_marker(screen) || (answers && answers->last) ||
                       permission::waits_for_enter(shown);
}

// Makes the adopted holder's terminal the session's; on failure the agent is
// ended and the session is Lost.
void take_back(const StateHandle& state, const SessionHandle& session, holder::Holder holder) {
  const std::uint32_t pid = holder.pid;
  const pid_t foreground = ::tcgetpgrp(holder.terminal.get());
  Status attached = attach_holder(session, state, std::move(holder));
  auto core = session->lock();
  if (!attached) {
    log("did not adopt " + session->id().short_id() + ": " + attached.error().text());
    procs::kill_group(static_cast<int>(pid));
    core->info.pid.reset();
    core->set_status(SessionStatus::Lost, times::now_ms());
    return;
  }
  // The agent redraws for the new daemon.
  pid_t group = foreground > 0 ? foreground : static_cast<pid_t>(pid);
  if (group >= 2) ::kill(-group, SIGWINCH);
}

// What a session's journal gives it at start: the screen with the output
// screen.bin lacks, the recording brought up to date, and the journal
// started anew.
struct Caught {
  std::string screen;
  bool replayed = false;  // the screen took output from the journal
  std::shared_ptr<journal::Journal> journal;
  std::uint64_t end = 0;  // the output position the screen shows
  std::string carry;      // output the next recorder takes first, ending at `end`
};

// Brings `screen` and session.cast up to the journal of the session `id`,
// after taking in what the landing of a killed daemon holds and the holder's
// `tail` (the output of a program that ended while no daemon ran), masked.
// `running`: the program goes on, and the recording with it. A session
// without a journal stays without one unless it runs.
Caught catch_up(const proto::SessionId& id, std::string screen,
                const std::optional<std::string>& tail, bool running) {
  const std::filesystem::path dir = paths::session_dir(id.text());
  Caught out;
  std::shared_ptr<const SecretMask> mask = current_mask();
  journal::Contents contents = journal::read(dir);
  // What a killed daemon had read but not yet kept comes first; the
  // holder's tail, read after it, follows.
  journal::Lost lost = journal::find_lost(dir, contents, tail);
  std::error_code ec;
  bool has_journal = std::filesystem::exists(dir / journal::kFileName, ec);
  std::string fallback;  // masked output that could not go into the journal
  if (contents.raw) {
    // An older daemon's journal holds output as read: it is masked below,
    // and so is what it lost.
    contents.add(times::now_ms(), lost.bytes);
  } else if (!lost.empty()) {
    std::string masked = mask_all(mask.get(), lost.bytes);
    Status kept = journal::keep_lost(dir, contents, lost, masked);
    if (kept) {
      has_journal = true;
    } else {
      log("session " + id.short_id() + ": " + kept.error().text());
      fallback = std::move(masked);
    }
  }
  // Kept by now (or in `fallback`); a running program gets a new landing.
  journal::drop_landing(dir);
  if (!has_journal && !running) {
    out.screen = std::move(screen) + fallback;
    out.replayed = !fallback.empty();
    return out;
  }

  journal::Contents start;
  start.end = contents.end;
  start.raw_end = contents.raw_end;
  std::optional<std::uint64_t> shown = contents.screen_position(screen);
  if (!shown) {
    // The next save writes screen.bin anew: a copy keeps the one found.
    const std::filesystem::path saved = dir / "screen.bin";
    std::optional<std::filesystem::path> copy =
        std::filesystem::is_regular_file(std::filesystem::symlink_status(saved, ec)) ? versioned::keep_copy(saved)
                                                                                      : std::nullopt;
    log("session " + id.short_id() + ": " + (copy ? saved.string() : std::string("screen.bin")) +
        " is not the one its journal knows; its output is not replayed" +
        (copy ? ", the file is kept as " + copy->filename().string() : ""));
  }
  // The journal keeps what screen.bin lacks until the next save. Masked
  // again: a secret stored since is hidden too.
  const std::uint64_t from = shown.value_or(contents.end);
  start.screens.push_back(journal::screen_mark(from, screen));
  const std::string lacking = mask_all(mask.get(), shown ? contents.bytes_from(*shown) : std::string()) + fallback;
  out.screen = std::move(screen) + lacking;
  out.replayed = !lacking.empty();
  std::uint64_t keep_from = from;
  const record::NoMasking no_mask;
  const record::StreamMasker& masker = mask ? static_cast<const record::StreamMasker&>(*mask) : no_mask;
  if (contents.raw) {
    // Started over masked: the screen's output is the journal's only
    // chunk, and the recording takes all the rest now.
    start.end = from + lacking.size();
    if (!lacking.empty()) start.chunks.push_back({from, times::now_ms(), lacking});
  }
  // A damaged cast is set aside or cut back before anything goes onto it.
  if (contents.cast && record::mend(dir)) {
    Result<journal::CastRecovery> cast = journal::recover_cast(dir, *contents.cast, contents.from(contents.cast->pos),
                                                               masker, !running || contents.raw);
    if (cast && contents.raw) {
      start.cast = cast->mark;
      start.cast->pos = start.end;
    } else if (cast) {
      start.cast = cast->mark;
      out.carry = std::move(cast->carry);
      keep_from = std::min(keep_from, cast->mark.pos);
    } else {
      log("session " + id.short_id() + ": the recording was not brought up to date: " + cast.error().text());
    }
  }
  if (!contents.raw) start.chunks = std::move(contents.chunks);
  Result<std::shared_ptr<journal::Journal>> made = journal::Journal::create(dir, start, keep_from, running);
  if (!made) {
    // A journal that is no file (a folder, a pipe) was told of once when it
    // was read; the session goes on without one.
    std::error_code ec;
    const std::filesystem::file_status there = std::filesystem::symlink_status(dir / journal::kFileName, ec);
    if (!std::filesystem::exists(there) || std::filesystem::is_regular_file(there)) {
      log("session " + id.short_id() + " has no output journal: " + made.error().text());
    }
    return out;
  }
  out.journal = std::move(*made);
  out.end = start.end;
  return out;
}

// Gives the session its journal and its recorder the output it still holds back.
void keep_journal(SessionCore& core, Caught& caught) {
  core.journal = std::move(caught.journal);
  core.journal_fed = caught.end;
  if (!core.journal || !core.recording) return;
  core.recording->track(caught.end - caught.carry.size(), journal::cast_marker(core.journal));
  // Masked already, as everything the journal holds.
  if (!caught.carry.empty()) core.recording->output_masked(std::move(caught.carry), caught.end, {});
}

SessionHandle adopt_running(const StateHandle& state, proto::SessionInfo saved, holder::Holder holder,
                            Caught caught, std::vector<proto::ActivityEntry> activity) {
  clear_checks(saved, false);
  saved.pid = holder.pid;
  auto history = session_files::read_status_history(saved.id, kStatusHistoryLimit);
  catch_up_turns(saved, history, activity);
  catch_up_status(saved, history);
  auto session =
      std::make_shared<Session>(std::move(saved), caught.screen, std::move(activity), std::move(history));
  {
    auto core = session->lock();
    note_screen_prompt(*core);
    // The program was started with its kind's hooks, which keep reporting
    // its turns to whichever daemon runs; left to the screen, a quiet turn
    // would seem to end at once.
    core->hooks = launch::kind_row(core->info.agent.kind).hooks;
    core->turn_tracking = turn_tracking_of(core->hooks);
    auto recording = record::Recorder::open(paths::session_dir(core->info.id.text()), core->info.cols,
                                            core->info.rows);
    if (recording) core->recording = std::move(*recording);
    keep_journal(*core, caught);
    std::optional<std::uint32_t> stopping = session_files::read_stopping(core->info.id);
    if (stopping && stopping == core->info.pid) core->stop_marker = stopping;
  }
  take_back(state, session, std::move(holder));
  return session;
}

}  // namespace

bool shows_trust_prompt(std::string_view lower_screen) {
  static constexpr std::array<std::string_view, 5> kTrust = {
      "trust this folder", "trust the files in this folder", "trust the contents of this directory",
      "allow codex to work in this folder", "trust this workspace"};
  return std::any_of(kTrust.begin(), kTrust.end(),
                     [&](std::string_view t) { return lower_screen.find(t) != std::string_view::npos; });
}

std::vector<proto::ActivityEntry> load_activity(const proto::SessionId& id) {
  std::vector<proto::ActivityEntry> out;
  for (const nlohmann::ordered_json& line : activity::read_file(id.text(), 0)) {
    Result<proto::ActivityEntry> entry = proto::from_json<proto::ActivityEntry>(line);
    if (entry) out.push_back(std::move(*entry));
  }
  if (out.size() > kActivityLimit) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(kActivityLimit));
  return out;
}

SessionHandle restore_ended(DaemonState& state, proto::SessionInfo saved, std::string screen,
                            std::vector<proto::ActivityEntry> activity,
                            std::optional<session_files::ExitFile> exit) {
  clear_checks(saved, true);
  auto history = session_files::read_status_history(saved.id, kStatusHistoryLimit);
  catch_up_turns(saved, history, activity);
  catch_up_status(saved, history);
  std::optional<std::uint32_t> stopping = session_files::read_stopping(saved.id);
  const bool stopped_by_user = saved.pid && stopping == saved.pid;
  session_files::remove_stopping(saved.id);
  const SessionStatus was = saved.status;
  bool exited_now = false;
  if (!ended(was)) {
    if (exit) {
      saved.status = SessionStatus::Exited;
      saved.status_since = exit->at;
      saved.exit_code = stopped_by_user || exit->code == -1 ? std::nullopt : std::optional<std::int32_t>(exit->code);
      saved.attention.reset();
      if (saved.exit_code && *saved.exit_code != 0) saved.unread = true;
      exited_now = true;
    } else {
      saved.status = SessionStatus::Lost;
      saved.status_since = times::now_ms();
    }
  }
  saved.pid.reset();
  saved.ports.clear();
  saved.subagents = 0;
  saved.subagent_runs.clear();

  if (history.empty() || history.back().second != saved.status) {
    history.emplace_back(saved.status_since, saved.status);
    (void)session_files::append_status(saved.id, saved.status_since, saved.status);
  }
  auto session = std::make_shared<Session>(std::move(saved), screen, std::move(activity), std::move(history));
  auto core = session->lock();
  core->was_working = was == SessionStatus::Working;
  if (exited_now) push_activity(*core, state, proto::ActivityKind::Exited{core->info.exit_code});
  return session;
}

SessionHandle adopt_saved(const StateHandle& state, proto::SessionInfo saved, std::size_t& adopted) {
  std::string screen = session_files::read_screen(saved.id).value_or("");
  std::vector<proto::ActivityEntry> activity = load_activity(saved.id);
  const proto::SessionId id = saved.id;
  std::optional<session_files::ExitFile> exit;
  std::optional<std::string> tail;
  if (!ended(saved.status)) {
    Result<holder::Holder> holder = holder::take_terminal(paths::pty_socket(id.text()), id);
    if (holder) {
      ++adopted;
      Caught caught = catch_up(id, std::move(screen), std::nullopt, true);
      return adopt_running(state, std::move(saved), std::move(*holder), std::move(caught), std::move(activity));
    }
    exit = session_files::read_exit(id);
    tail = session_files::read_tail(id);
  }
  // An ended session may still lack output: the daemon may have died
  // between reading it and saving the screen.
  Caught caught = catch_up(id, std::move(screen), tail, false);
  SessionHandle session = restore_ended(*state, std::move(saved), std::move(caught.screen), std::move(activity), exit);
  {
    auto core = session->lock();
    keep_journal(*core, caught);
  }
  if (caught.replayed) session->save_screen(*state);
  // Everything is covered now; a later run starts a journal of its own.
  session->lock()->journal.reset();
  // The tail is in the journal (or the saved screen) by now.
  if (tail) session_files::remove_tail(id);
  return session;
}

void restore_sessions(const StateHandle& state, std::vector<proto::SessionInfo> saved) {
  std::size_t adopted = 0;
  const std::size_t count = saved.size();
  for (proto::SessionInfo& info : saved) insert_session(*state, adopt_saved(state, std::move(info), adopted));
  log(std::to_string(count) + " sessions restored from disk, " + std::to_string(adopted) + " with the agent alive");
}

}  // namespace vorod
