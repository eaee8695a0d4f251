// core/proto/router.h: what the agent router remembers and answers. When the
// user names no agent, the router picks an agent CLI for a task from how each
// agent did on earlier tasks of the same kind. The history is kept by the
// daemon and saved to router.json (a versioned file, version 1) after each
// change; choosing and classifying tasks belong to the orchestration code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/record.h"
#include "core/proto/session_parts.h"

namespace router {

// The router's answer for one task: the agent and why, in the user's language.
struct Pick {
  proto::AgentKind agent = proto::AgentKind::Claude;
  std::string reason;

  VORO_RECORD(Pick) {
    v("agent", agent);
    v("reason", reason);
  }
};

}  // namespace router

VORO_EXTERN_CODEC(router::Pick);
