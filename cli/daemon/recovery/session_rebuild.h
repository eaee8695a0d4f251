// cli/daemon/recovery/session_rebuild.h: sessions made again from their own
// folders, for a start that found neither state.json nor its last good copy readable,
// and for the live sessions that the file read does not list (a daemon killed
// before it saved a session it had just started). Agents outlive the daemon
// in their terminal holders; without a record of them no voro command could
// reach them again.
//
// Sessions whose holder still answers come back (the holder's answer names
// the whole id, so a socket of another session is never taken for this
// one), and so do those whose program ended while no daemon ran: their
// folder holds the record of the start and the holder's exit.json. Any
// other folder whose holder is gone is left as it is and brings nothing
// back. A damaged or partial folder never stops the start.
//
// What a rebuilt session knows:
//   - with its record "session.json" (written each time its program starts),
//     or, when the folder has no readable one, the copy that the session's
//     holder keeps (given to it at the same start; a full disk had no room
//     for the file):
//     everything the record holds as it was at that start: agent, name,
//     title, prompt, cwd, project, worktree, group, parent, created_at, ...;
//     what changed later (a rename, turns, usage) falls back to that start;
//   - without a readable record: the agent as a Custom command with the
//     program's command line, the program's working folder as cwd and that
//     folder's project root as project, no name, created_at from the first
//     line of status.jsonl (else the folder's last change);
//   - always: the status and its time from the last line of status.jsonl
//     (Idle when there is none, or when it names an end: the adoption then
//     finds the program running, or takes in its exit.json), the terminal's
//     size from the holder's terminal (80 by 24 when neither it nor the
//     record gives one), and the program's pid from the holder's header.
//
// The record is a JSON object, the session's saved form as in state.json
// followed by "version": 1, written 0600 through a temporary file and a
// rename.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace proto {
struct SessionInfo;
struct SessionId;
}  // namespace proto

namespace vorod {

// The sessions of sessions/ whose holder answers, rebuilt as above, oldest
// first by created_at; the sessions of `known` (already listed) are passed
// over without touching their holders.
std::vector<proto::SessionInfo> rebuild_sessions(const std::vector<proto::SessionInfo>& known = {});

}  // namespace vorod
