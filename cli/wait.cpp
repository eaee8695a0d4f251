#include "cli/wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "cli/exchange.h"
#include "cli/grammar/commands.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "cli/states.h"
#include "core/i18n.h"
#include "core/proto/server_msg.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;
using proto::ServerMsg;
using proto::SessionInfo;
using State = proto::Status;

constexpr std::chrono::milliseconds kTick{500};

bool contains(const std::vector<State>& list, State s) { return std::find(list.begin(), list.end(), s) != list.end(); }

// Whether a frame can be read within one tick. Polling instead of a receive
// time-out on the socket means a frame is only ever read whole: a time-out
// in the middle of one would lose its first bytes and garble the stream.
Result<bool> readable_within_tick(int fd) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int n = ::poll(&p, 1, static_cast<int>(kTick.count()));
    if (n >= 0) return n > 0;
    if (errno != EINTR) return errno_error("poll", errno);
  }
}

using output::tr;

Error ended(State s) { return Error(tr("the session ended (%{state})", {{"state", states::label(s)}})); }

// One wait's memory: the session as it was when the wait began, and what
// has happened since.
struct Watch {
  std::vector<State> wanted;
  bool changed = false;
  SessionInfo initial;
  bool ends_accepted = false;
  bool moved = false;        // with `changed`: the session has left the state the wait began in
  bool left_start = false;   // seen in a state other than Starting
};

// Whether `now` has taken up every text typed into the session before the
// wait began: until then its Idle is the one from before the text.
bool settled(const Watch& w, const SessionInfo& now) { return now.sends_taken >= w.initial.sends; }

// Whether `now` ends the wait: the session to end with, an error, or nothing
// (go on waiting).
std::optional<Result<SessionInfo>> on_state(Watch& w, const SessionInfo& now) {
  const State s = now.status;
  if (w.changed && !w.moved) {
    // A text taken up in the meantime makes an Idle another state than the
    // Idle the wait began in.
    if (s == w.initial.status && now.sends_taken <= w.initial.sends_taken) return std::nullopt;
    w.moved = true;
  }
  if (states::is_end(s)) {
    if (contains(w.wanted, s)) return Result<SessionInfo>(now);
    // An end not waited for fails the wait, unless the wait is for an end
    // too and the session had got going: it may be brought back. One that
    // never left Starting has nothing more to come.
    if (!w.ends_accepted || !w.left_start) return Result<SessionInfo>(ended(s));
    return std::nullopt;
  }
  if (s != State::Starting) w.left_start = true;
  if (contains(w.wanted, s) && settled(w, now)) return Result<SessionInfo>(now);
  return std::nullopt;
}

}  // namespace

Result<proto::SessionInfo> wait_for_state(client::Connection& connection, const proto::SessionId& id,
                                          const std::vector<proto::Status>& wanted, bool changed,
                                          std::optional<std::chrono::seconds> timeout) {
  Result<std::vector<SessionInfo>> sessions = fetch_sessions(connection);
  if (!sessions) return std::move(sessions).error();
  auto found = std::find_if(sessions->begin(), sessions->end(), [&](const SessionInfo& s) { return s.id == id; });
  if (found == sessions->end()) return Error(tr("session disappeared"));

  Watch w{wanted, changed, *found, contains(wanted, State::Exited) || contains(wanted, State::Lost)};
  w.left_start = found->status != State::Starting;
  if (!changed) {
    if (std::optional<Result<SessionInfo>> end = on_state(w, *found)) return std::move(*end);
  }
  const Clock::time_point start = Clock::now();
  for (;;) {
    if (timeout && Clock::now() - start > *timeout) {
      return Error(tr("timed out waiting for %{session}", {{"session", id.short_id()}}));
    }
    Result<bool> ready = readable_within_tick(connection.fd());
    if (!ready) return std::move(ready).error();
    if (!*ready) continue;
    Result<std::optional<ServerMsg>> got = connection.read();
    if (!got) return std::move(got).error();
    if (!*got) return Error(i18n::translate("the daemon closed the connection"));
    const ServerMsg& msg = **got;
    if (const auto* change = msg.get_if<ServerMsg::Changed>(); change != nullptr && change->session.id == id) {
      if (std::optional<Result<SessionInfo>> end = on_state(w, change->session)) return std::move(*end);
    } else if (const auto* removed = msg.get_if<ServerMsg::Removed>(); removed != nullptr && removed->id == id) {
      return Error(tr("the session was removed"));
    }
  }
}

Status print_session_line(const proto::SessionInfo& session) {
  std::string text = session.id.short_id() + " " + states::label(session.status) + "\n";
  if (session.attention) text += *session.attention + "\n";
  if (session.last_message) text += *session.last_message + "\n";
  return output::write(text);
}

Status wait(const std::filesystem::path& program, const cmd::WaitArgs& args) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<SessionInfo> session = resolve_session(*connection, args.session);
  if (!session) return std::move(session).error();
  Result<std::vector<State>> wanted = states::parse_states(args.until);
  if (!wanted) return std::move(wanted).error();
  std::optional<std::chrono::seconds> timeout;
  // Longer than any wait can last, and short enough to compare in nanoseconds.
  constexpr std::uint64_t kLongest = std::uint64_t{1} << 32;
  if (args.timeout) timeout = std::chrono::seconds(std::min(*args.timeout, kLongest));
  Result<SessionInfo> reached = wait_for_state(*connection, session->id, *wanted, args.changed, timeout);
  if (!reached) return std::move(reached).error();
  return print_session_line(*reached);
}

}  // namespace cli
