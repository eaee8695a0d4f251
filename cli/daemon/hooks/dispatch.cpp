#include "cli/daemon/broadcast.h"
#include "cli/daemon/checkpoint/turns.h"
#include "cli/daemon/dispatch_arms.h"
#include "cli/daemon/hooks/events.h"
#include "cli/daemon/memory/inject.h"
#include "core/proto/server_msg.h"
#include "core/proto/client_msg.h"

namespace vorod {

using proto::ClientMsg;

namespace {

// Well inside the agents' 10 s limit for a hook.
constexpr std::chrono::milliseconds kTurnStartWait{3000};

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
  hooks::replay_spool(*r.state, found);
  // The agent waits for this hook before it works on the prompt: the turn's
  // first restore point is taken meanwhile, however soon the turn changes
  // files.
  if (hooks::receive(*r.state, found, m->agent_kind, m->event, false)) checkpoint::wait_for_posted(kTurnStartWait);
  // Memory is the only context so far; others join after it, a blank line
  // apart.
  std::optional<std::string> context = memory::hook_context(*r.state, found, m->agent_kind, m->event);
  if (context) reply(r.reply, proto::ServerMsg::HookContext{std::move(*context)});
  return Status{};
}

}  // namespace vorod
