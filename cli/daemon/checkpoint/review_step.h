// cli/daemon/checkpoint/review_step.h: the restore-point thread's part in
// the memory reviewer. At a live turn end it builds the diff of the changed
// paths that the project's decisions and preferences cover, between the
// turn's two restore points, and hands it to the learner with whether an
// approved project check is still to report on the turn.
#pragma once

#include <string_view>
#include <vector>

#include "cli/daemon/checkpoint/store.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"

namespace vorod::checkpoint {

// `repo` none: the turn left no restore point or changed nothing; the job
// then only releases a held notice, and goes only while the reviewer is on.
void post_review(DaemonState& state, const proto::SessionId& session, const RepoPaths* repo, std::string_view from,
                 std::string_view to, const std::vector<std::string>& files);

}  // namespace vorod::checkpoint
