/*
 * Supplies the agent names people see and compiles the codecs that the header declares extern.
 * SessionInfo::display_name falls back to these names when a session has no name, title or prompt
 * of its own.
 */
#include "core/proto/session_parts.h"

#include "core/proto/codec.h"

namespace proto {

std::string_view label(AgentKind kind) {
  switch (kind) {
    case AgentKind::Claude: return "Claude Code";
    case AgentKind::Codex: return "Codex";
    case AgentKind::Antigravity: return "Antigravity";
    case AgentKind::OpenCode: return "OpenCode";
    case AgentKind::Amp: return "Amp";
    case AgentKind::Shell: return "Terminal";
    case AgentKind::Custom: return "Command";
    case AgentKind::Cursor: return "Cursor";
    case AgentKind::Grok: return "Grok Build";
    case AgentKind::Muse: return "Muse Code";
  }
  // Reached only by a value outside the enumeration. With no default case, compilers can warn
  // about a kind left out.
  return "";
}

}  // namespace proto

VORO_CODEC(proto::Worktree);
VORO_CODEC(proto::GitInfo);
VORO_CODEC(proto::Usage);
VORO_CODEC(proto::SubagentRun);
VORO_CODEC(proto::ProvenanceKind);
VORO_CODEC(proto::Provenance);
VORO_CODEC(proto::Group);
VORO_CODEC(proto::PlanStep);
VORO_CODEC(permission::Request);
VORO_CODEC(intel::Spin);
