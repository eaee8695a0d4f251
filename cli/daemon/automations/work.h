// cli/daemon/automations/work.h: moving an agent's work along: handing its
// task to another agent CLI in the same folder, and bringing the main
// repository's branch into the worktree of an agent that fell behind. The
// user's requests, the rules' actions and the pipelines' steps share them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/session_parts.h"
#include "core/result.h"

namespace proto {
struct SessionInfo;
}

namespace vorod {
struct DaemonState;
}

namespace automations {

// What the new agent is told: what the old one was asked and last answered,
// the files changed so far, the note as what the user wants now, and to
// check the files before changing anything. English; `status` and `diff`
// are git's outputs, already cut.
std::string handoff_prompt(const proto::SessionInfo& info, const std::vector<std::string>& prompts,
                           const std::optional<std::string>& answer, const std::string& status,
                           const std::string& diff, const std::optional<std::string>& note);

// Starts an agent of kind `to` in the old session's folder with that
// prompt; the old session only gets a note. The new session's id: `as`
// when given (a pipeline stage's, derived so that a restart finds it).
Result<proto::SessionId> hand_off(const std::shared_ptr<vorod::DaemonState>& daemon, const proto::SessionId& id,
                                  proto::AgentKind to, const std::optional<std::string>& note,
                                  std::optional<proto::SessionId> as = std::nullopt);

// What a sync brought into an agent's worktree.
struct Synced {
  std::string base;
  std::uint32_t commits = 0;
  std::vector<std::string> conflicts;
};

// Commits the agent's work, merges the main repository's branch into its
// worktree and tells it about conflicts. `origin` is the rule's, when one
// runs the sync.
Result<Synced> sync_worktrees(vorod::DaemonState& daemon, const proto::SessionId& id,
                              const std::optional<proto::Provenance>& origin);

}  // namespace automations
