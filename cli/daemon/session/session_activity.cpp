// push_activity: the one way an entry enters a session's activity log.
#include <algorithm>

#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/session/activity.h"
#include "cli/daemon/session/life.h"
#include "cli/daemon/session/session.h"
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
                            [&](const TypedInput& t) { return t.fingerprint == fingerprint || t.masked == fingerprint; });
  if (found != core.typed.end()) {
    prompt.by = typist_of(*found);
    core.typed.erase(found);
  } else if (user_typed) {
    prompt.by = Typist{Typist::User{}};
  }
}

}  // namespace

void push_activity(SessionCore& core, DaemonState& state, ActivityKind kind) {
  if (auto* prompt = kind.get_if<ActivityKind::Prompt>()) classify_prompt(core, *prompt);
  proto::ActivityEntry entry{times::now_ms(), vault::mask_activity(std::move(kind))};
  Result<std::string> line = proto::to_json_text(entry);
  if (line) activity::append_file(core.info.id.text(), *line);
  core.activity.push_back(entry);
  while (core.activity.size() > kActivityLimit) core.activity.pop_front();
  if (const auto& activity = life::points().activity) activity(core.info, entry.kind, entry.at);
  broadcast(state, proto::ServerMsg::Activity{core.info.id, std::move(entry)}, false);
}

}  // namespace vorod
