// cli/daemon/launch/launch_notes.h: what the agent-CLI installer
// (cli/daemon/shipyard/) remembers about each agent launch, so that it can
// later tell a CLI that started from one that failed to; kept beside the
// launches, which note them. One note per session; a newer one replaces the
// older. The table has its own lock, never held with the daemon's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/proto/ids.h"
#include "core/proto/session_parts.h"

namespace shipyard {

struct LaunchNote {
  proto::SessionId session;
  std::string program;  // what was launched, before any setup wrapping
  std::int32_t state = 2;
  std::int32_t detail = 0;
  std::uint64_t at_ms = 0;
  bool with_prompt = false;
  bool confirmed = false;
  bool quiet = false;  // the CLI reports nothing of its start on its own
  bool fresh = true;   // a start, or a resume that begins a new conversation
  proto::AgentKind kind = proto::AgentKind::Claude;
};

// Notes a start (`resumed` false) or a resume of `kind`. Shells and custom
// commands are never noted; a start only for CLIs that report it, a resume
// also for those that resume a conversation of their own.
void note_launch(const proto::SessionId& session, proto::AgentKind kind, const std::string& program, bool resumed,
                 bool with_prompt);

// The session's note, if one was written.
std::optional<LaunchNote> launch_note(const proto::SessionId& session);

// Forgets the session's note.
void forget_launch(const proto::SessionId& session);

}  // namespace shipyard
