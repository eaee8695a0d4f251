#include "cli/daemon/permissions/permissions.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "cli/daemon/permissions/tally.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_notice.h"
#include "core/audit/record.h"
#include "core/i18n.h"
#include "core/times.h"
#include "core/vault/index.h"

namespace vorod::permissions {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using SessionStatus = proto::Status;

constexpr std::uint8_t kWaiting = 2;
// The longest a waiter sleeps before it looks at its deadline and its
// session again.
constexpr std::chrono::seconds kRecheck{1};

struct WaitingTable {
  std::mutex mu;
  std::condition_variable changed;
  std::map<proto::SessionId, std::uint8_t> asks;  // guarded by mu
};

WaitingTable& waiting() {
  static WaitingTable table;
  return table;
}

// The tallies of the home folder, read on first use. A test process moves
// between homes, so the list is read again when the file's path changes.
struct Tallies {
  std::mutex mu;
  std::optional<fs::path> read_from;  // guarded by mu
  tally::List list;                   // guarded by mu
};

Tallies& tallies() {
  static Tallies all;
  return all;
}

// The list of the current home. Requires: tallies().mu.
tally::List& current_list(Tallies& all) {
  fs::path file = tally::path();
  if (all.read_from != file) {
    std::optional<std::string> note;
    all.list = tally::load(file, &note);
    if (note) log(*note);
    all.read_from = std::move(file);
  }
  return all.list;
}

bool has_ended(const Session& session) {
  SessionStatus s = session.info().status;
  return s == SessionStatus::Exited || s == SessionStatus::Lost;
}

// Step 2 of an ask: waits until no other ask of the session is open and opens
// this one; false when the deadline passed or the session ended first.
bool open_ask(const SessionHandle& session, Clock::time_point deadline) {
  WaitingTable& table = waiting();
  std::unique_lock<std::mutex> lock(table.mu);
  while (table.asks.count(session->id())) {
    table.changed.wait_for(lock, kRecheck);
    if (!table.asks.count(session->id())) break;
    if (Clock::now() >= deadline) return false;
    lock.unlock();
    const bool ended = has_ended(*session);
    lock.lock();
    if (ended) return false;
  }
  table.asks[session->id()] = kWaiting;
  return true;
}

// Step 6: the answer, or NoAnswer at the deadline or the session's end.
Answer wait_for_answer(const SessionHandle& session, Clock::time_point deadline) {
  WaitingTable& table = waiting();
  std::unique_lock<std::mutex> lock(table.mu);
  for (;;) {
    auto at = table.asks.find(session->id());
    if (at != table.asks.end() && at->second == kAllow) return Answer::Allowed;
    if (at != table.asks.end() && at->second == kDeny) return Answer::Denied;
    lock.unlock();
    if (Clock::now() >= deadline || has_ended(*session)) return Answer::NoAnswer;
    lock.lock();
    table.changed.wait_for(lock, kRecheck);
  }
}

void close_ask(const proto::SessionId& id) {
  WaitingTable& table = waiting();
  {
    std::lock_guard<std::mutex> lock(table.mu);
    table.asks.erase(id);
  }
  table.changed.notify_all();
}

// "sentence: subject", or the sentence alone when it already holds the subject.
std::string audit_text(const proto::SessionInfo& info, const std::optional<permission::Request>& request) {
  if (!request) return info.attention ? *info.attention : i18n::tr("Agent request");
  if (!request->subject || request->sentence.find(*request->subject) != std::string::npos) return request->sentence;
  return request->sentence + ": " + *request->subject;
}

}  // namespace

Answer ask_user(DaemonState& state, const SessionHandle& session, permission::Request request,
                std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  if (!open_ask(session, deadline)) return Answer::NoAnswer;
  const std::string sentence = request.sentence;
  std::string name;
  {
    Session::Guard core = session->lock();
    SessionStatus before = core->info.status;
    core->status_before_ask = before == SessionStatus::NeedsInput ? SessionStatus::Working : before;
    core->set_status(SessionStatus::NeedsInput, times::now_ms());
    core->set_permission(std::move(request));
    core->info.unread = true;
    push_activity(*core, state, proto::ActivityKind::NeedsInput{sentence});
    broadcast_session(state, core->info);
    name = core->info.display_name();
  }
  save_soon(state);
  const std::string what = vault::mask_known_secrets(sentence);
  notify_session(state, session->id(),
                 SessionNotice{proto::NoticeKind::NeedsInput, name, i18n::tr("Asks permission: %{what}", {{"what", what}})});

  const Answer answer = wait_for_answer(session, deadline);
  {
    Session::Guard core = session->lock();
    std::optional<SessionStatus> before = std::exchange(core->status_before_ask, std::nullopt);
    if (before && *before != SessionStatus::Exited && *before != SessionStatus::Lost && core->info.status == SessionStatus::NeedsInput) {
      core->set_status(*before, times::now_ms());
    }
    core->info.permission.reset();
    core->info.attention.reset();
    broadcast_session(state, core->info);
  }
  close_ask(session->id());
  save_soon(state);
  return answer;
}

void deliver_answer(const proto::SessionId& id, std::uint8_t answer) {
  WaitingTable& table = waiting();
  {
    std::lock_guard<std::mutex> lock(table.mu);
    auto at = table.asks.find(id);
    if (at == table.asks.end() || at->second != kWaiting) return;
    at->second = answer;
  }
  table.changed.notify_all();
}

bool is_waiting(const proto::SessionId& id) {
  WaitingTable& table = waiting();
  std::lock_guard<std::mutex> lock(table.mu);
  auto at = table.asks.find(id);
  return at != table.asks.end() && at->second == kWaiting;
}

void handle_request(const proto::SessionInfo& info, const std::optional<permission::Request>& request, bool allow,
                    std::string_view via) {
  if (request && request->rule) {
    Tallies& all = tallies();
    std::lock_guard<std::mutex> lock(all.mu);
    tally::List& list = current_list(all);
    tally::record(list, info.project, info.agent.kind, *request->rule, allow, times::now_ms());
    if (::Status saved = tally::save(tally::path(), list); !saved) {
      log("could not save the permission answers: " + saved.error().text());
    }
  }
  audit::Event event = audit::event_for_session(info, audit::Kind::Permission, audit_text(info, request));
  event.result = allow ? "permitido" : "negado";
  event.via = std::string(via);
  if (via == "outro agente") {
    event.by = "agente";
  } else {
    event.by = audit::login_name();
  }
  if (request && request->rule) event.tool = vault::mask_known_secrets(*request->rule);
  audit::record(std::move(event));
}

void counts(const proto::SessionInfo& info, permission::Request& request) {
  if (!request.rule) return;
  Tallies& all = tallies();
  std::lock_guard<std::mutex> lock(all.mu);
  if (const proto::Tally* found = tally::find(current_list(all), info.project, info.agent.kind, *request.rule)) {
    request.allowed = found->allowed;
    request.denied = found->denied;
  }
}

}  // namespace vorod::permissions
