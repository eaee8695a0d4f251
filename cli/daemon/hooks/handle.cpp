// What one hook event does to its session. Every event is applied under the
// session's lock; the describer, the transcript read, the permission answer
// and the notice run without it.
#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/daemon/chat/transcript_tail.h"
#include "cli/daemon/consult/ask.h"
#include "cli/daemon/forecast/names.h"
#include "cli/daemon/hooks/events.h"
#include "cli/daemon/hooks/failure.h"
#include "cli/daemon/hooks/tools.h"
#include "cli/daemon/memory/learn/review_hold.h"
#include "cli/daemon/oauth/metadata.h"
#include "cli/daemon/permissions/describe.h"
#include "cli/daemon/permissions/permissions.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_notice.h"
#include "cli/daemon/team/review.h"
#include "core/audit/record.h"
#include "core/chat/dialects.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/permission/tool.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/vault/index.h"

namespace vorod::hooks {
namespace {

using Json = nlohmann::ordered_json;
using SessionStatus = proto::Status;
using i18n::tr;

constexpr std::size_t kPromptLine = 200;
constexpr std::size_t kLoggedText = 2000;
constexpr std::size_t kMessageLimit = 4000;
constexpr std::size_t kLastMessage = 300;
constexpr std::size_t kNoticeBody = 180;
constexpr std::size_t kSubagentRuns = 12;
constexpr std::size_t kDoingLimit = 120;
constexpr std::size_t kSubagentPreview = 140;

// A tool input as compact JSON with sorted keys: equal values, equal texts.
std::string input_key(const Json& input) { return nlohmann::json(input).dump(); }

bool has_ended(SessionStatus s) { return s == SessionStatus::Exited || s == SessionStatus::Lost; }

// Events that find the session gone, or stored events that find it waiting
// for the user (a replay must never hide the question), change nothing.
bool skips(SessionStatus s, bool from_spool) { return has_ended(s) || (from_spool && s == SessionStatus::NeedsInput); }

// What the frame does once the lock is released.
struct After {
  bool broadcast = false;
  std::optional<PendingHookRequest> answered;  // the pending call, and how the user answered it
  bool allowed = false;
  std::optional<SessionNotice> notice;
  proto::SessionInfo info;
};

bool matches(const PendingHookRequest& pending, const Json& body) {
  std::optional<std::string> id = oauth::text_member(body, "tool_use_id");
  if (pending.tool_use_id && id) return *pending.tool_use_id == *id;
  return pending.tool == oauth::text_member(body, "tool_name").value_or("") &&
         pending.input == input_key(chat::member(body, "tool_input"));
}

// Takes the pending call away (answered `allowed`), and the request with it
// when the session still shows that one.
void take_pending(SessionCore& core, bool allowed, After& after) {
  if (!core.pending_hook) return;
  if (core.info.permission == core.pending_hook->shown) core.info.permission.reset();
  after.answered = std::move(core.pending_hook);
  after.allowed = allowed;
  core.pending_hook.reset();
}

void to_working(SessionCore& core, const Event& e, std::uint64_t now, After& after) {
  core.set_status(SessionStatus::Working, now, !e.from_spool);
  after.broadcast = true;
}

void on_prompt(SessionCore& core, const Event& e, std::uint64_t now, After& after) {
  take_pending(core, false, after);
  std::string prompt(proto::trim(oauth::text_member(e.body, "prompt").value_or("")));
  if (!prompt.empty()) {
    core.info.prompt = proto::first_line(prompt, kPromptLine);
    push_activity(core, e.state, proto::ActivityKind::Prompt{proto::truncate(prompt, kLoggedText), std::nullopt});
  }
  to_working(core, e, now, after);
  core.info.unread = false;
  core.info.subagent_runs.clear();
  core.subagent_titles.clear();
}

void on_pre_tool(SessionCore& core, const Event& e, std::uint64_t now, After& after) {
  const std::string tool = oauth::text_member(e.body, "tool_name").value_or("?");
  const Json input = chat::member(e.body, "tool_input");
  const std::string summary = tool_summary(tool, input, core.info.cwd);
  ++core.info.tool_calls;
  std::optional<std::string> agent = agent_id(e.body);
  if (!agent && (tool == "Task" || tool == "Agent")) {
    std::string description(proto::trim(oauth::text_member(input, "description").value_or("")));
    if (!description.empty()) {
      core.subagent_titles.push_back(std::move(description));
      while (core.subagent_titles.size() > kSubagentRuns) core.subagent_titles.pop_front();
    }
  } else if (agent) {
    for (proto::SubagentRun& run : core.info.subagent_runs) {
      if (run.id == *agent && !run.ended_at) {
        run.doing = proto::truncate(vault::mask_known_secrets(tool_label(tool) + " " + summary), kDoingLimit);
        break;
      }
    }
  }
  const bool other_call_waits =
      core.info.status == SessionStatus::NeedsInput && core.pending_hook && !matches(*core.pending_hook, e.body);
  if (!other_call_waits) to_working(core, e, now, after);
  if (!records_itself(tool)) push_activity(core, e.state, proto::ActivityKind::Tool{tool_label(tool), summary});
}

void audit_tool(const SessionCore& core, const Event& e, const std::string& tool, const std::string& summary) {
  const Json input = chat::member(e.body, "tool_input");
  std::optional<audit::Event> entry;
  if (tool == "Bash") {
    std::string command = oauth::text_member(input, "command").value_or("");
    entry = audit::event_for_session(core.info, audit::Kind::Command, command);
  } else if (tool == "Edit" || tool == "Write" || tool == "MultiEdit" || tool == "NotebookEdit") {
    entry = audit::event_for_session(core.info, audit::Kind::File, summary);
  } else if (tool.rfind("mcp__", 0) == 0 && !records_itself(tool)) {
    entry = audit::event_for_session(core.info, audit::Kind::Mcp, tool_label(tool));
    entry->tool = tool;
  }
  if (!entry) return;
  entry->result = e.name == "PostToolUse" ? "ok" : "falhou";
  audit::record(std::move(*entry));
}

void on_post_tool(SessionCore& core, const Event& e, std::uint64_t now, After& after) {
  const std::string tool = oauth::text_member(e.body, "tool_name").value_or("?");
  audit_tool(core, e, tool, tool_summary(tool, chat::member(e.body, "tool_input"), core.info.cwd));
  if (core.pending_hook && matches(*core.pending_hook, e.body)) take_pending(core, true, after);
  if (core.info.status == SessionStatus::Working) return;
  if (core.info.status == SessionStatus::NeedsInput && core.pending_hook) return;
  to_working(core, e, now, after);
}

void on_permission(SessionCore& core, const Event& e, permission::Request request, std::uint64_t now, After& after) {
  std::string what = request.sentence;
  if (request.subject && what.find(*request.subject) == std::string::npos) what += " · " + *request.subject;
  core.set_status(SessionStatus::NeedsInput, now, !e.from_spool);
  after.notice = SessionNotice{proto::NoticeKind::NeedsInput, {}, tr("Asks for permission: %{what}", {{"what", what}})};
  core.set_permission(std::move(request));
  // A newer request replaces the pending one unanswered.
  core.pending_hook = PendingHookRequest{oauth::text_member(e.body, "tool_name").value_or(""),
                                         input_key(chat::member(e.body, "tool_input")),
                                         oauth::text_member(e.body, "tool_use_id"), *core.info.permission};
  core.info.unread = true;
  push_activity(core, e.state, proto::ActivityKind::NeedsInput{vault::mask_known_secrets(what)});
  after.broadcast = true;
}

void on_notification(SessionCore& core, const Event& e, std::uint64_t now, After& after) {
  const std::string type = oauth::text_member(e.body, "notification_type").value_or("");
  const std::string message = oauth::text_member(e.body, "message").value_or("");
  if (type != "permission_prompt" && type != "agent_needs_input" && type != "elicitation_dialog" &&
      type != "elicitation_url_dialog") {
    return;
  }
  if (core.info.status == SessionStatus::NeedsInput) return;
  core.set_status(SessionStatus::NeedsInput, now, !e.from_spool);
  core.info.attention = proto::first_line(message, 160);
  core.info.unread = true;
  push_activity(core, e.state, proto::ActivityKind::NeedsInput{proto::first_line(message, 300)});
  after.notice = SessionNotice{proto::NoticeKind::NeedsInput, {}, proto::first_line(message, kNoticeBody)};
  after.broadcast = true;
}

std::uint32_t running(const std::vector<proto::SubagentRun>& runs) {
  std::uint32_t n = 0;
  for (const proto::SubagentRun& run : runs) n += run.ended_at ? 0 : 1;
  return n;
}

void on_subagent_start(SessionCore& core, const Event& e, std::uint64_t now, After& after) {
  std::optional<std::string> id = agent_id(e.body);
  if (!id) return;
  proto::SubagentRun run;
  run.id = *id;
  run.kind = oauth::text_member(e.body, "agent_type");
  if (!core.subagent_titles.empty()) {
    run.title = std::move(core.subagent_titles.front());
    core.subagent_titles.pop_front();
  }
  run.started_at = now;
  std::vector<proto::SubagentRun>& runs = core.info.subagent_runs;
  auto same = std::find_if(runs.begin(), runs.end(), [&](const proto::SubagentRun& r) { return r.id == *id; });
  if (same != runs.end()) {
    *same = std::move(run);
  } else {
    runs.push_back(std::move(run));
  }
  while (runs.size() > kSubagentRuns) {
    auto ended =
        std::find_if(runs.begin(), runs.end(), [](const proto::SubagentRun& r) { return r.ended_at.has_value(); });
    runs.erase(ended != runs.end() ? ended : runs.begin());
  }
  core.info.subagents = running(runs);
  push_activity(core, e.state, proto::ActivityKind::Subagent{true, oauth::text_member(e.body, "agent_type")});
  after.broadcast = true;
}

void on_subagent_stop(SessionCore& core, const Event& e, std::uint64_t now, After& after) {
  std::optional<std::string> id = agent_id(e.body);
  if (!id) return;
  for (proto::SubagentRun& run : core.info.subagent_runs) {
    if (run.id != *id) continue;
    run.ended_at = now;
    run.doing.reset();
    if (std::optional<std::string> last = oauth::text_member(e.body, "last_assistant_message")) {
      std::string shown = proto::preview(vault::mask_known_secrets(*last), kSubagentPreview);
      if (!shown.empty()) run.doing = std::move(shown);
    }
    break;
  }
  core.info.subagents = running(core.info.subagent_runs);
  after.broadcast = true;
}

// Claude Code names its conversation (a UUID) in every event, not only at
// its start. A session whose "SessionStart" was missed (no daemon ran then,
// hooks set up later) takes the name from the first event that has one; it
// is saved with the session, and a later daemon finds the transcript and
// resumes the conversation by it. A name already known stays: only
// "SessionStart" moves the session to another conversation. The name ends
// up in a file path, so only a UUID is taken here.
void note_conversation(SessionCore& core, const Event& e) {
  const proto::AgentKind kind = core.info.agent.kind;
  if (core.info.agent_session || (kind != proto::AgentKind::Claude && kind != proto::AgentKind::Codex)) return;
  std::optional<std::string> id = oauth::text_member(e.body, "session_id");
  if (id && proto::Uuid::parse(*id)) core.info.agent_session = std::move(id);
}

void on_session_start(SessionCore& core, const Event& e, std::uint64_t now, After& after) {
  if (std::optional<std::string> id = oauth::text_member(e.body, "session_id"))
    core.info.agent_session = std::move(*id);
  std::optional<std::string> path = oauth::text_member(e.body, "transcript_path");
  if (path && transcript_path(e.state.login_env, *path) &&
      (!core.transcript_tail || core.transcript_tail->path != std::filesystem::path(*path))) {
    core.transcript_tail = std::make_shared<transcript::TranscriptTail>();
    core.transcript_tail->path = *path;
  }
  if (core.info.status == SessionStatus::Starting) core.set_status(SessionStatus::Idle, now, !e.from_spool);
  after.broadcast = true;
}

// Records how the user answered the pending call, and sends the notice.
void finish(const Event& e, After& after) {
  save_soon(e.state);
  if (after.answered && !e.from_spool) {
    permissions::handle_request(after.info, after.answered->shown, after.allowed, "terminal");
  }
  if (after.notice) {
    after.notice->title = after.info.display_name();
    // A live turn's Done waits for the memory reviewer when it holds it.
    if (after.notice->kind == proto::NoticeKind::Done && !e.from_spool &&
        learn::spawn_review(e.state, e.session->id(), after.info.turns, after.notice->title, after.notice->body))
      return;
    notify_session(e.state, e.session->id(), *after.notice);
  }
}

// The "PermissionRequest" described from the session's snapshot, before the lock.
permission::Request describe(const Event& e) {
  const proto::SessionInfo info = e.session->info();
  permission::Request request =
      permission::describe_tool(oauth::text_member(e.body, "tool_name").value_or("tool"),
                                chat::member(e.body, "tool_input"), permissions::workspace_of(info));
  permissions::counts(info, request);
  return request;
}

// The turn's token use and last reply from the transcript, read unlocked.
struct TurnReading {
  std::optional<proto::Usage> usage;
  std::optional<std::string> last_text;
};

TurnReading read_turn(transcript::TranscriptTail& tail) {
  transcript::TailReading r = transcript::read_new(tail);
  TurnReading out;
  out.last_text = std::move(r.last_text);
  if (r.input_tokens || r.output_tokens || r.cache_read_tokens || r.cache_write_tokens || r.context_tokens) {
    proto::Usage usage;
    usage.model = r.model;
    usage.input_tokens = r.input_tokens;
    usage.output_tokens = r.output_tokens;
    usage.cache_read_tokens = r.cache_read_tokens;
    usage.cache_write_tokens = r.cache_write_tokens;
    usage.context_tokens = r.context_tokens;
    out.usage = std::move(usage);
  }
  return out;
}

// The trimmed text cut to the message limit; none when empty.
std::optional<std::string> message_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = proto::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return proto::truncate(trimmed, kMessageLimit);
}

// Sets last_message from the turn's message, when there is one.
void show_message(SessionCore& core, const std::optional<std::string>& message) {
  if (!message) return;
  std::string shown = proto::preview(*message, kLastMessage);
  if (shown.empty()) {
    core.info.last_message.reset();
  } else {
    core.info.last_message = std::move(shown);
  }
}

SessionNotice done_notice(const std::optional<std::string>& message) {
  std::string body = message ? proto::preview(*message, kNoticeBody) : std::string();
  if (body.empty()) body = tr("Finished the turn");
  return SessionNotice{proto::NoticeKind::Done, {}, std::move(body)};
}

// What a failed turn leaves: the error in the activity log, LimitHit for a
// usage limit, and a retry scheduled for a passing error while attempts
// remain, else an error notice.
void failed_turn(SessionCore& core, const Event& e, std::uint64_t now, After& after) {
  std::optional<std::string> given = oauth::text_member(e.body, "error");
  if (!given) given = oauth::text_member(e.body, "message");
  const std::string error = given ? *given : tr("API failure");
  push_activity(core, e.state, proto::ActivityKind::Error{error});
  if (names_usage_limit(error) && !e.from_spool) events::publish(core.info, automation::Trigger::LimitHit);
  std::optional<std::uint64_t> wait =
      classify(error) == Failure::Passing ? retry_wait(core.retry.attempt) : std::nullopt;
  if (!wait) {
    after.notice = SessionNotice{proto::NoticeKind::Error, {}, error};
    return;
  }
  ++core.retry.attempt;
  core.retry.pending = true;
  core.retry.due = now + *wait;
  core.retry.failed_turn_at = now;
  push_activity(core, e.state,
                proto::ActivityKind::Note{
                    tr("Passing API error; Voro tries again in %{wait} (%{n} of %{max})",
                       {{"wait", times::duration_short(*wait)}, {"n", core.retry.attempt}, {"max", kMaxRetries}})});
}

// "Stop" and "StopFailure": the turn ends.
void turn_end(const Event& e) {
  const bool live = !e.from_spool;
  // Codex names its turn; its notify command reports the same end again.
  const std::optional<std::string> turn = e.agent_kind == proto::AgentKind::Codex
                                              ? oauth::text_member(e.body, "turn_id")
                                              : std::nullopt;
  auto ended_already = [&](const SessionCore& core) { return turn && turn == core.ended_turn; };
  std::shared_ptr<transcript::TranscriptTail> tail;
  {
    Session::Guard core = e.session->lock();
    if (skips(core->info.status, e.from_spool) || ended_already(*core)) return;
    tail = std::move(core->transcript_tail);
  }
  std::optional<std::string> path = oauth::text_member(e.body, "transcript_path");
  if (!tail && live && path && transcript_path(e.state.login_env, *path)) {
    tail = std::make_shared<transcript::TranscriptTail>();
    tail->path = *path;
  }
  TurnReading reading;
  if (tail) reading = read_turn(*tail);
  After after;
  std::optional<std::string> message;
  std::uint32_t turns = 0;
  {
    Session::Guard core = e.session->lock();
    if (tail && !core->transcript_tail) core->transcript_tail = std::move(tail);
    if (skips(core->info.status, e.from_spool) || ended_already(*core)) return;
    if (turn) core->ended_turn = turn;
    note_conversation(*core, e);
    const std::uint64_t now = times::now_ms();
    take_pending(*core, false, after);
    core->pending_notice.reset();
    core->set_status(SessionStatus::Idle, now, live);
    core->info.unread = true;
    ++core->info.turns;
    message = message_of(oauth::text_member(e.body, "last_assistant_message"));
    if (!message) message = message_of(reading.last_text);
    if (reading.usage) core->info.usage = std::move(reading.usage);
    show_message(*core, message);
    if (e.name == "StopFailure") {
      failed_turn(*core, e, now, after);
    } else {
      core->turn_done(e.state, message, live, now);
      after.notice = done_notice(message);
    }
    broadcast_session(e.state, core->info);
    after.info = core->info;
    turns = core->info.turns;
  }
  // A done notice of a live turn goes to the memory reviewer first, which
  // sends it once its review is done.
  finish(e, after);
  // Live "Stop" only: questions between agents; the cross-review's delivery
  // and the summary of a long last message follow here.
  if (live && e.name == "Stop") {
    consult::on_turn_end(e.state, *e.session, message);
    if (message && !message->empty()) review::deliver(e.state, *e.session, *message);
    if (message) forecast::spawn_summary_job(e.state, e.session->id(), *message, turns);
  }
}

}  // namespace

void handle_hook_event(const Event& e) {
  if (e.name == "Stop" || e.name == "StopFailure") {
    turn_end(e);
    return;
  }
  std::optional<permission::Request> described;
  if (e.name == "PermissionRequest") described = describe(e);
  After after;
  {
    Session::Guard core = e.session->lock();
    if (skips(core->info.status, e.from_spool)) return;
    const std::uint64_t now = times::now_ms();
    note_conversation(*core, e);
    if (e.name == "UserPromptSubmit") {
      on_prompt(*core, e, now, after);
    } else if (e.name == "PreToolUse") {
      on_pre_tool(*core, e, now, after);
    } else if (e.name == "PostToolUse" || e.name == "PostToolUseFailure") {
      on_post_tool(*core, e, now, after);
    } else if (described) {
      on_permission(*core, e, std::move(*described), now, after);
    } else if (e.name == "Notification") {
      on_notification(*core, e, now, after);
    } else if (e.name == "SubagentStart") {
      on_subagent_start(*core, e, now, after);
    } else if (e.name == "SubagentStop") {
      on_subagent_stop(*core, e, now, after);
    } else if (e.name == "SessionStart") {
      on_session_start(*core, e, now, after);
    } else if (e.name == "PreCompact") {
      push_activity(*core, e.state, proto::ActivityKind::Note{tr("Compacting the context")});
    } else {
      return;
    }
    if (after.broadcast) broadcast_session(e.state, core->info);
    after.info = core->info;
  }
  finish(e, after);
}

}  // namespace vorod::hooks
