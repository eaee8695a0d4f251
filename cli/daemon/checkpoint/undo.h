// cli/daemon/checkpoint/undo.h: putting a session's folder back to an earlier
// restore point. An undo of the session's own turn touches only the paths
// that differ between the target and the state the turn left (the `to` of the
// session's newest Changes entry), and refuses when one of them changed since:
// what the user edited by hand after the turn is never overwritten.
//
// Before the first file changes the undo writes sessions/<id>/restore.json
// (the target, the safety point and the paths), so a daemon stopped in the
// middle finishes the undo at its next start instead of leaving half of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/checkpoint/store.h"
#include "core/proto/ids.h"
#include "core/result.h"

namespace vorod {
struct DaemonState;
}

namespace vorod::checkpoint {

struct UndoRequest {
  std::filesystem::path folder;
  std::string target;
  std::optional<std::filesystem::path> extra;  // another session's store: the whole tree goes back
  proto::SessionId session;
  std::optional<RestorePoint> latest;  // parent of the safety point
};

struct UndoDone {
  RepoPaths repo;
  RestorePoint safety;
  RestorePoint after;
  std::uint32_t files = 0;
};

// The undo, on the worker's thread. Records the Changes entry (restore) and
// logs "session <short> restored to <target>". On failure no file differs
// from the safety point.
Result<UndoDone> undo(DaemonState& state, const UndoRequest& request);

// The `to` of the session's newest Changes entry: from its activity in
// memory, else from activity.jsonl.
std::optional<std::string> last_changes_to(DaemonState& state, const proto::SessionId& session);

// Finishes every undo whose journal a stop left behind: each listed path that
// still holds its before state gets its after state, a path in neither state
// is left and named in the log, the Changes entry goes to the session's
// activity.jsonl. Runs at start-up, before sessions are loaded.
void finish_cut_undos();

// The journal's path for a session.
std::filesystem::path journal_path(const proto::SessionId& session);

}  // namespace vorod::checkpoint
