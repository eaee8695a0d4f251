// The road of every hook event into the daemon: live from the hook command,
// or stored in the session's spool while no daemon answered, and Codex's
// notifications besides Claude-style events (Claude's and Codex's hooks).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/daemon/checkpoint/turns.h"
#include "cli/daemon/consult/ask.h"
#include "cli/daemon/hooks/events.h"
#include "cli/daemon/memory/learn/review_hold.h"
#include "cli/daemon/oauth/metadata.h"
#include "cli/daemon/permissions/describe.h"
#include "cli/daemon/procs/procfs.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_notice.h"
#include "cli/daemon/shipyard/shipyard.h"
#include "cli/daemon/team/review.h"
#include "cli/daemon/term/snapshot.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/keyed_locks.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/unique_fd.h"
#include "core/vault/index.h"
#include "core/versioned.h"

namespace vorod::hooks {
namespace {

using Json = nlohmann::ordered_json;
using SessionStatus = proto::Status;
using i18n::tr;

// Stored events that only change what the session shows; the others need
// the live hook (an answer, a question) and are refused from the spool.
bool may_replay(proto::AgentKind source, const Json& body) {
  auto text = [&](const char* key) { return oauth::text_member(body, key).value_or(""); };
  if (source == proto::AgentKind::Codex && !body.contains("hook_event_name")) {
    return text("type") == "agent-turn-complete";
  }
  static constexpr std::string_view kReplayed[] = {"Stop",          "StopFailure",        "PreToolUse",
                                                   "PostToolUse",   "PostToolUseFailure", "PreCompact",
                                                   "SubagentStart", "SubagentStop",       "UserPromptSubmit"};
  const std::string name = text("hook_event_name");
  for (std::string_view replayed : kReplayed) {
    if (name == replayed) return true;
  }
  return false;
}

std::optional<std::string> thread_of(const Json& body) {
  if (std::optional<std::string> id = oauth::text_member(body, "thread-id")) return id;
  return oauth::text_member(body, "thread_id");
}

bool skips(SessionStatus s, bool from_spool) {
  return s == SessionStatus::Exited || s == SessionStatus::Lost || (from_spool && s == SessionStatus::NeedsInput);
}

bool in_turn(SessionStatus s) { return s == SessionStatus::Working || s == SessionStatus::NeedsInput; }

// The latest Prompt entry of the activity log holds `text`.
bool last_prompt_is(const SessionCore& core, const std::string& text) {
  for (auto entry = core.activity.rbegin(); entry != core.activity.rend(); ++entry) {
    if (const auto* prompt = entry->kind.get_if<proto::ActivityKind::Prompt>()) return prompt->text == text;
  }
  return false;
}

// Codex's "agent-turn-complete": the turn's prompt (once) and last reply.
void codex_turn_complete(DaemonState& state, const SessionHandle& session, const Json& body, bool from_spool) {
  std::optional<SessionNotice> notice;
  proto::SessionInfo info;
  std::optional<std::string> reply;
  {
    Session::Guard core = session->lock();
    if (skips(core->info.status, from_spool)) return;
    if (std::optional<std::string> thread = thread_of(body)) core->info.agent_session = std::move(*thread);
    // The Stop hook already ended this turn.
    std::optional<std::string> turn = oauth::text_member(body, "turn-id");
    if (turn && turn == core->ended_turn) return;
    core->ended_turn = std::move(turn);
    auto inputs = body.find("input-messages");
    if (inputs != body.end() && inputs->is_array()) {
      for (auto input = inputs->rbegin(); input != inputs->rend(); ++input) {
        if (!input->is_string()) continue;
        std::string_view prompt = proto::trim(input->get_ref<const std::string&>());
        if (prompt.empty()) continue;
        core->info.prompt = proto::first_line(prompt, 200);
        std::string logged = proto::truncate(prompt, 2000);
        if (!last_prompt_is(*core, logged)) {
          push_activity(*core, state, proto::ActivityKind::Prompt{std::move(logged), std::nullopt});
        }
        break;
      }
    }
    std::optional<std::string> message;
    if (std::optional<std::string> last = oauth::text_member(body, "last-assistant-message")) {
      std::string_view trimmed = proto::trim(*last);
      if (!trimmed.empty()) message = proto::truncate(trimmed, 4000);
      std::string shown = message ? proto::preview(*message, 300) : std::string();
      if (shown.empty()) {
        core->info.last_message.reset();
      } else {
        core->info.last_message = std::move(shown);
      }
    }
    const std::uint64_t now = times::now_ms();
    core->pending_notice.reset();
    const bool reported_start = in_turn(core->info.status);
    core->set_status(SessionStatus::Idle, now, !from_spool);
    // Without its hooks nothing told of the turn's start, and the status
    // change above ended no turn: the turn still gets its restore point,
    // measured from the one before it.
    if (!reported_start) checkpoint::turn_ended(core->info.id, core->info.cwd, true, !from_spool);
    core->info.unread = true;
    ++core->info.turns;
    std::string body_text = message ? proto::preview(*message, 180) : std::string();
    if (body_text.empty()) body_text = tr("Finished the turn");
    reply = message;
    core->turn_done(state, std::move(message), !from_spool, now);
    broadcast_session(state, core->info);
    info = core->info;
    notice = SessionNotice{proto::NoticeKind::Done, info.display_name(), std::move(body_text)};
  }
  save_soon(state);
  if (from_spool || !learn::spawn_review(state, session->id(), info.turns, notice->title, notice->body))
    notify_session(state, session->id(), *notice);
  // Live only: questions between agents; the cross-review's delivery and the
  // summary of a long reply follow here.
  if (!from_spool) {
    consult::on_turn_end(state, *session, reply);
    if (reply && !reply->empty()) review::deliver(state, *session, *reply);
  }
}

// Codex asks the user to approve something.
void codex_approval(DaemonState& state, const SessionHandle& session, const Json& body, bool from_spool) {
  std::string what;
  std::string name;
  {
    Session::Guard core = session->lock();
    if (skips(core->info.status, from_spool)) return;
    if (std::optional<std::string> thread = thread_of(body)) core->info.agent_session = std::move(*thread);
    std::optional<std::string> message = oauth::text_member(body, "message");
    what = message ? proto::first_line(*message, 160) : tr("Approval pending");
    core->set_status(SessionStatus::NeedsInput, times::now_ms(), !from_spool);
    core->info.attention = what;
    std::string screen = term::screen_lines(core->terminal, false);
    if (std::optional<permission::Request> asked = permissions::screen_request(core->info, screen)) {
      core->set_permission(std::move(*asked));
    }
    core->info.unread = true;
    push_activity(*core, state, proto::ActivityKind::NeedsInput{what});
    broadcast_session(state, core->info);
    name = core->info.display_name();
  }
  save_soon(state);
  notify_session(state, session->id(), SessionNotice{proto::NoticeKind::NeedsInput, name, what});
}

void codex_notification(DaemonState& state, const SessionHandle& session, const Json& body, bool from_spool) {
  const std::string type = oauth::text_member(body, "type").value_or("");
  if (type == "agent-turn-complete") return codex_turn_complete(state, session, body, from_spool);
  if (type.find("approval") != std::string::npos) return codex_approval(state, session, body, from_spool);
  std::optional<std::string> thread = thread_of(body);
  if (!thread) return;
  Session::Guard core = session->lock();
  core->info.agent_session = std::move(*thread);
}

// One line of the spool file.
struct Spooled {
  proto::AgentKind source = proto::AgentKind::Claude;
  std::string payload;
  std::optional<std::string> session;
  std::optional<std::int64_t> holder;
};

// The record of `line`; none when it is no JSON object, or lacks or repeats
// one of its four keys.
std::optional<Spooled> parse_spooled(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Repeated keys are told apart by the parser's callback: a plain parse
  // keeps only the last one.
  std::map<std::string, int> seen;
  bool repeated = false;
  Json::parser_callback_t count = [&](int d, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && d == 1 && ++seen[parsed.get<std::string>()] > 1) repeated = true;
    return true;
  };
  Json record = Json::parse(line.begin(), line.end(), count, false);
  if (repeated || !record.is_object()) return std::nullopt;
  for (const char* key : {"source", "payload", "session", "holder"}) {
    if (!record.contains(key)) return std::nullopt;
  }
  Spooled out;
  const Json& source = record["source"];
  const Json& payload = record["payload"];
  if (!source.is_string() || !payload.is_string()) return std::nullopt;
  std::optional<proto::AgentKind> kind;
  for (std::size_t i = 0; i < proto::enum_count<proto::AgentKind>; ++i) {
    if (proto::enum_names<proto::AgentKind>[i] == source.get_ref<const std::string&>()) {
      kind = static_cast<proto::AgentKind>(i);
    }
  }
  if (!kind) return std::nullopt;
  out.source = *kind;
  out.payload = payload.get<std::string>();
  const Json& session = record["session"];
  if (session.is_string()) {
    out.session = session.get<std::string>();
  } else if (!session.is_null()) {
    return std::nullopt;
  }
  const Json& holder = record["holder"];
  if (holder.is_number_unsigned() && holder.get<std::uint64_t>() <= UINT32_MAX) {
    out.holder = holder.get<std::int64_t>();
  } else if (!holder.is_null()) {
    return std::nullopt;
  }
  return out;
}

std::string read_all(int fd) {
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;
    text.append(buf, static_cast<std::size_t>(got));
  }
  return text;
}

// The terminal holder of the session's agent: the agent's parent process.
std::optional<std::int64_t> holder_of(const SessionHandle& session) {
  std::uint32_t agent = 0;
  {
    Session::Guard core = session->lock();
    if (core->link) agent = core->link->pid();
    if (agent == 0 && core->info.pid) agent = *core->info.pid;
  }
  if (agent == 0) return std::nullopt;
  std::optional<std::vector<std::string>> fields = procs::stat_fields(static_cast<int>(agent));
  if (!fields) return std::nullopt;
  return procs::stat_field(*fields, 4);
}

// The lock of each session whose intake is held now; a session's entry
// goes once no one holds it.
std::shared_ptr<std::recursive_mutex> intake_mutex(const proto::SessionId& session) {
  // It lives as long as the process.
  static auto* locks = new KeyedLocks<proto::SessionId, std::recursive_mutex>();
  return locks->of(session);
}

}  // namespace

IntakeLock::IntakeLock(const proto::SessionId& session) : mu_(intake_mutex(session)), held_(*mu_) {}

bool receive(DaemonState& state, const SessionHandle& session, proto::AgentKind source, std::string_view payload,
             bool from_spool) {
  const std::string masked = vault::mask_known_secrets(payload);
  Result<Json> parsed = json::parse(masked);
  if (!parsed || !parsed->is_object()) {
    log("hook " + std::string(proto::enum_name(source)) + " with an invalid payload");
    return false;
  }
  const Json& body = *parsed;
  if (from_spool && !may_replay(source, body)) {
    log("stored event from " + session->id().short_id() + " refused: that kind is not valid outside the live hook");
    return false;
  }
  // The agent-CLI installer learns here that the session's hooks work.
  shipyard::note_hook_arrival(session->id());
  // Codex's lifecycle hooks send Claude-style events; its notify command
  // sends notifications with a "type".
  if (source == proto::AgentKind::Codex && !body.contains("hook_event_name")) {
    codex_notification(state, session, body, from_spool);
    return false;
  }
  if (source != proto::AgentKind::Claude && source != proto::AgentKind::Codex) return false;
  std::string_view name;
  auto at = body.find("hook_event_name");
  if (at != body.end() && at->is_string()) name = at->get_ref<const std::string&>();
  const bool was_in_turn = in_turn(session->info().status);
  handle(Event{state, session, source, name, body, from_spool});
  return !from_spool && name == "UserPromptSubmit" && !was_in_turn && in_turn(session->info().status);
}

void replay_spool(DaemonState& state, const SessionHandle& session) {
  const std::string id = session->id().text();
  const std::filesystem::path path = paths::hooks_spool_path(id);
  // A folder in its place would keep the hook from storing anything.
  if (versioned::not_a_file(path)) {
    log(versioned::put_aside(path, "not a file") + "; the hook stores its events anew");
    return;
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return;
  int locked;
  do {
    locked = ::flock(fd.get(), LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return;
  // Another pass took this file while we waited for its lock: its lines are
  // applied already.
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || st.st_nlink == 0) return;
  // Read only once a spool is there: every live event passes here first.
  const std::optional<std::int64_t> holder = holder_of(session);
  std::string text = read_all(fd.get());
  const bool empty = text.empty();
  std::size_t unreadable = 0;
  if (text::lossy_utf8(text) != text) {
    text.clear();
    unreadable = 1;
  }
  std::size_t applied = 0;
  std::size_t refused = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::optional<Spooled> record = parse_spooled(line);
    if (!record) {
      if (!line.empty()) ++unreadable;
      continue;
    }
    if (!holder || record->session != id || record->holder != holder) {
      ++refused;
      continue;
    }
    receive(state, session, record->source, record->payload, true);
    ++applied;
  }
  // What did not read stays at hand in a copy; the rest is applied.
  std::optional<std::filesystem::path> copy = unreadable > 0 ? versioned::keep_copy(path) : std::nullopt;
  // Removed under the lock: a writer that waited for it finds the file gone
  // and opens a new one.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  fd.reset();
  if (empty) log(path.string() + " was empty; removed");
  if (unreadable > 0) {
    log(path.string() + ": " + std::to_string(unreadable) + " stored event(s) that could not be read were left out" +
        (copy ? "; the whole file is kept as " + copy->filename().string() : " (no copy could be kept)"));
  }
  const std::string short_id = session->id().short_id();
  if (applied > 0) log(std::to_string(applied) + " stored event(s) from the hook applied to " + short_id);
  if (refused > 0) {
    log(std::to_string(refused) + " stored event(s) in " + short_id +
        " refused: they did not come from that agent's hook");
  }
}

void drain_spool(DaemonState& state) {
  for (const SessionHandle& session : sessions(state)) {
    SessionStatus status = session->info().status;
    if (status == SessionStatus::Exited || status == SessionStatus::Lost) {
      std::error_code ignored;
      std::filesystem::remove(paths::hooks_spool_path(session->id().text()), ignored);
      continue;
    }
    IntakeLock intake(session->id());
    replay_spool(state, session);
  }
}

}  // namespace vorod::hooks
