// push_activity: the one way an entry enters a session's activity log.
#include <algorithm>

#include "cli/daemon/activity.h"
#include "cli/daemon/broadcast.h"
#include "cli/daemon/learn/learn.h"
#include "cli/daemon/session.h"
#include "core/memory/fingerprint.h"
#include "core/proto/server_msg.h"
#include "core/times.h"
#include "core/vault/activity_mask.h"

namespace vorod {
namespace {

using proto::ActivityKind;
using proto::Typist;

std::optional<Typist> typist_of(const TypedInput& typed) {
  if (typed.origin) return typed.origin;
  if (typed.source == kTypedByUser) return Typist{Typist::User{}};
  return Typist{Typist::Voro{}};
}

// Who typed a prompt that the agent reported without saying: the daemon when
// the typed-input ring knows the text (that entry is used up), else the user
// when they pressed Enter since the last prompt.
void classify_prompt(SessionCore& core, ActivityKind::Prompt& prompt) {
  if (prompt.by || core.info.agent.kind == proto::AgentKind::Shell) return;
  bool user_typed = std::exchange(core.user_typed, false);
  std::uint64_t fingerprint = memory::fingerprint(prompt.text);
  auto found = std::find_if(core.typed.begin(), core.typed.end(),
                            [&](const TypedInput& t) { return t.fingerprint == fingerprint; });
  if (found != core.typed.end()) {
    prompt.by = typist_of(*found);
    core.typed.erase(found);
  } else if (user_typed) {
    prompt.by = Typist{Typist::User{}};
  }
}

// Prompts and turn-done messages feed project memory: the learner hears of
// them with who typed the prompt (2: the user, 1: Voro, 3: an agent).
void tell_learner(const SessionCore& core, const proto::ActivityEntry& entry) {
  if (core.info.agent.kind == proto::AgentKind::Shell) return;
  learn::Observed seen;
  if (const auto* prompt = entry.kind.get_if<ActivityKind::Prompt>()) {
    seen.source = learn::Source::Prompt;
    seen.text = prompt->text;
    seen.turn = core.info.turns + 1;
    if (prompt->by) seen.author_flag = prompt->by->is<Typist::User>() ? 2 : prompt->by->is<Typist::Voro>() ? 1 : 3;
  } else if (const auto* done = entry.kind.get_if<ActivityKind::TurnDone>(); done && done->message) {
    seen.source = learn::Source::TurnDone;
    seen.text = *done->message;
    seen.turn = core.info.turns;
  } else {
    return;
  }
  seen.project = core.info.project.string();
  seen.cwd = core.info.cwd.string();
  seen.session_name = core.info.display_name();
  seen.at = entry.at;
  seen.session = core.info.id;
  seen.agent = core.info.agent.kind;
  learn::send_job(std::move(seen));
}

}  // namespace

void push_activity(SessionCore& core, DaemonState& state, ActivityKind kind) {
  if (auto* prompt = kind.get_if<ActivityKind::Prompt>()) classify_prompt(core, *prompt);
  proto::ActivityEntry entry{times::now_ms(), vault::mask_activity(std::move(kind))};
  Result<std::string> line = proto::to_json_text(entry);
  if (line) activity::append_file(core.info.id.text(), *line);
  tell_learner(core, entry);
  core.activity.push_back(entry);
  while (core.activity.size() > kActivityLimit) core.activity.pop_front();
  broadcast(state, proto::ServerMsg::Activity{core.info.id, std::move(entry)}, false);
}

}  // namespace vorod
