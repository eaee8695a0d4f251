// cli/daemon/checkpoint/corrections.h: a change by someone other than the
// agent to what the agent left at a turn end is a correction that project
// memory can learn from. The watch remembers the turn; the material is two
// diffs of the watched files: what the agent did, and what happened since.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/checkpoint/learn_steps.h"
#include "cli/daemon/checkpoint/radar.h"
#include "cli/daemon/checkpoint/store.h"
#include "core/proto/ids.h"

namespace vorod {
struct DaemonState;
}

namespace vorod::checkpoint {

struct CorrectionWatch {
  RestorePoint before;
  RestorePoint after;
  std::string cwd;
  std::vector<std::string> files;
  std::uint64_t at = 0;
  std::uint32_t turns = 0;
};
inline constexpr std::uint64_t kWatchLifetime = 86400000;

// The learning material of a watch whose folder changed again at
// `now_commit`: none while another agent works in the same work tree, when
// every watched file is a generated one or one another session of the work
// tree touched since the turn, or when a diff fails.
std::optional<CorrectionDiffs> correction_diffs(DaemonState& state, const proto::SessionId& session,
                                                const RepoPaths& repo, const CorrectionWatch& watch,
                                                const std::string& now_commit, const Radar& radar);

// Lock files and snapshot folders, which change as a side effect of real work.
bool generated_file(std::string_view path);

// Hands a correction to memory learning; deriving the records is memory's.
void learn_corrections(DaemonState& state, const proto::SessionId& session, const RepoPaths& repo,
                       const CorrectionWatch& watch, const std::string& now_commit, const Radar& radar);

}  // namespace vorod::checkpoint
