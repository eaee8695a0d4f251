// core/proto/handoff.h: a session packed to continue on another machine: the
// project's commits and a commit of the uncommitted work as a git bundle, the
// agent and its conversation where it can be carried, and a briefing for the
// agent. It travels inside `UnpackSession` and `Packed`. A plain value;
// declared with core/proto/record.h.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/proto/create_request.h"
#include "core/proto/record.h"

namespace handoff {

struct Package {
  std::string name;       // the session's display name
  std::string repo_name;  // the last component of the repository root
  std::optional<std::string> branch;  // none on a detached HEAD
  std::string wip;                    // the work-in-progress commit
  wire::Bytes bundle;                 // a git bundle holding it and the branch
  std::filesystem::path rel;          // the session's folder within the repository
  std::filesystem::path old_root;     // the repository root on the packing machine
  proto::AgentSpec agent;
  std::optional<std::string> agent_session;  // the agent CLI's own conversation id
  std::optional<wire::Bytes> transcript;     // the agent's conversation file
  std::string briefing;

  VORO_RECORD(Package) {
    v("name", name);
    v("repo_name", repo_name);
    v("branch", branch);
    v("wip", wip);
    v("bundle", bundle);
    v("rel", rel);
    v("old_root", old_root);
    v("agent", agent);
    v("agent_session", agent_session);
    v("transcript", transcript);
    v("briefing", briefing);
  }
};

}  // namespace handoff

VORO_EXTERN_CODEC(handoff::Package);
