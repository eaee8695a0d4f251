// cli/daemon/session/session_ops.h: what requests do to one session: attach a
// client to its output, change one field of its record, the check that an
// agent may type into it, its timeline lane, and taking it away for good.
//
// Each change takes the session's lock, changes the record, broadcasts
// Changed under the lock, and asks for a save after releasing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/access/caller.h"
#include "cli/daemon/session/session.h"
#include "core/proto/activity.h"

namespace vorod {

// Keeps `queue` for the session's Output and Resized frames (in place of an
// earlier attach of the same connection) and queues on it a Snapshot (the
// inline images the screen shows, then the screen) and the History. A size
// of at least 2 x 1 that differs from the session's resizes a running
// session first (and tells every client).
void attach(const SessionHandle& session, DaemonState& state, ConnectionId connection, FrameSender queue,
            std::uint16_t cols, std::uint16_t rows);
// Drops every attachment of `connection`.
void detach(const SessionHandle& session, ConnectionId connection);
// Resizes a session to at least 2 x 1 when the size differs; viewers get Resized.
void resize_session(const SessionHandle& session, std::uint16_t cols, std::uint16_t rows);

// Refuses an agent's typing into a session that waits for the user's answer:
// "%{name} is waiting for an answer from the user, and an agent does not
// answer for them. Use voro_queue to send it after the turn ends."
Status agent_may_type(const SessionHandle& session, const caller::Caller& who);
// Input from a client: the user's Enter marks the prompt as typed by the
// user; an agent's typing is time-stamped. Then the bytes go to the program.
void client_input(const SessionHandle& session, const StateHandle& state, const caller::Caller& who,
                  std::string_view bytes);
// agent_typed_at = now.
void note_agent_typed(const SessionHandle& session, DaemonState& state);

void rename(const SessionHandle& session, DaemonState& state, const std::optional<std::string>& name);
void set_queue(const SessionHandle& session, DaemonState& state, const std::vector<std::string>& texts);
void set_pinned(const SessionHandle& session, DaemonState& state, bool pinned);
// Clears unread; a session already read sends nothing.
void mark_read(const SessionHandle& session, DaemonState& state);

// The session's status points from `since` on: the status it had at `since`
// (when it changed earlier) and every change after. None when it has no
// point or only Exited and Lost ones.
std::optional<proto::Lane> timeline_lane(const SessionHandle& session, std::uint64_t since);

// What removing a session does to its worktree (the byte of a removal).
enum class RemoveMode : std::uint8_t {
  Checked = 0,  // refuse unsaved changes; `worktree remove`; `branch -d` (merged only)
  Forced = 1,   // no check; `worktree remove --force`; `branch -D`
  Kept = 2,     // the worktree folder and its branch stay as they are
};

// Stops the agent, releases what other parts hold for it, removes its
// worktree as `mode` says, forgets the session, deletes its folder and tells
// every client (Removed). An unknown id is no error. Checked refuses a
// worktree with unsaved changes (or whose state git cannot tell) before
// anything changes: "The worktree of %{name} has unsaved changes; remove it
// through Cleanup to confirm". A worktree git will not remove fails with
// "Could not remove the worktree: <git's words>", the session still listed
// but stopping.
Status remove_session(const StateHandle& state, const proto::SessionId& id, RemoveMode mode);

}  // namespace vorod
