#include <poll.h>
#include "cli/daemon/checkpoint/turns.h"
#include "cli/daemon/hooks/events.h"
#include "cli/daemon/memory/inject.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/visual/audit.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {

using proto::ClientMsg;

namespace {

// The hook command gives the daemon 3 s before it stores the event instead;
// the wait ends well before that, so that a slow restore point never makes a
// hook store (and the daemon apply again) a prompt that was applied already.
constexpr std::chrono::milliseconds kTurnStartWait{2000};

// Whether the client closed its end. A hook that leaves without its answer
// sends its event again or stores it in the spool, and its agent runs the
// next hook only once this one has ended: applied now, the event would come
// after the ones the agent sent after it.
bool sender_left(int socket) {
  if (socket < 0) return false;
  pollfd end{socket, 0, 0};
  return ::poll(&end, 1, 0) == 1 && (end.revents & POLLHUP) != 0;
}

}  // namespace

// Only a prompt (the restore-point wait, memory's context) and a session's
// start (memory's context) are answered with more than nothing: a context
// producer or a wait added to the arm below widens this test. JSON spells a
// name with letters only as those letters or with \u escapes, so a text
// without either spelling cannot name these events.
bool hook_answer_waits(std::string_view event) {
  return event.find("\"UserPromptSubmit\"") != std::string_view::npos ||
         event.find("\"SessionStart\"") != std::string_view::npos || event.find("\\u") != std::string_view::npos;
}

// A hook event gets no answer of its own: a session that is gone, or an
// event that is not a JSON object, changes nothing, so that a hook never
// holds up its agent. Events that the hook stored while no daemon answered
// go first, in their order.
std::optional<Status> dispatch_hooks(const RequestContext& r, const ClientMsg& msg) {
  auto* m = msg.get_if<ClientMsg::HookEvent>();
  if (!m) return std::nullopt;
  SessionHandle found = session(*r.state, m->id);
  if (!found) return Status{};
  bool began_turn = false;
  {
    hooks::IntakeLock intake(m->id);
    hooks::replay_spool(*r.state, found);
    if (sender_left(r.socket)) {
      log("hook event for " + m->id.short_id() +
          " left unapplied: its hook gave up waiting, and sends or stores it again");
      return Status{};
    }
    began_turn = hooks::receive(*r.state, found, m->agent_kind, m->event, false);
  }
  // The agent waits for this hook before it works on the prompt: the turn's
  // first restore point is taken meanwhile, however soon the turn changes
  // files.
  if (began_turn) checkpoint::wait_for_posted(kTurnStartWait);
  // Memory is the only context so far; others join after it, a blank line
  // apart.
  std::optional<std::string> context = memory::hook_context(*r.state, found, m->agent_kind, m->event);
  // The visual audit's note on the agent's last turn, once.
  if (m->agent_kind == proto::AgentKind::Claude && m->event.find("\"UserPromptSubmit\"") != std::string::npos) {
    if (std::optional<std::string> note = visual::take_note(m->id)) context = context ? *context + "\n\n" + *note : *note;
  }
  if (context) reply(r.reply, proto::ServerMsg::HookContext{std::move(*context)});
  return Status{};
}

}  // namespace vorod
