// cli/daemon/checkpoint/learn_steps.h: what the restore-point thread tells
// the memory learner: a turn's end with its restore point, the lines the
// user rewrote after a turn, and an undone turn. Each posts one job and
// never waits; a learner that is not running drops it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/proto/ids.h"

namespace vorod::checkpoint {

// A correction's learning material: two diffs of the watched files, what
// the agent did and what happened since.
struct CorrectionDiffs {
  std::vector<std::string> files;  // the files both diffs are limited to
  std::string agent;               // the watched turn's change
  std::string later;               // the change since
};

// The turn of `session` ended at restore point `point` having changed `files`.
void learn_turn_end(const proto::SessionId& session, const std::string& point, const std::vector<std::string>& files);

// The user's rewrites, in `diffs.later`, of what the agent's turn number
// `turn` wrote in `diffs.agent`; nothing is posted when there are none.
void learn_rewrites(const proto::SessionId& session, std::uint32_t turn, const CorrectionDiffs& diffs);

// A turn of `session` was undone just now.
void learn_undone(const proto::SessionId& session);

}  // namespace vorod::checkpoint
