// cli/wait.h: `voro wait SESSION [--until STATES] [--changed] [--timeout S]`
// and the wait under it, which `voro new --wait` shares: block until a
// session reaches one of the wanted states, then print its short lines.
//
// The wait reads the session changes that the daemon sends every
// command-line client unasked, and counts the state the session is in when
// it begins (unless told to skip it) and every change after. A text typed
// into the session before the wait began (a first prompt, a message) must
// have been taken up (`SessionInfo::sends_taken`) before an Idle or a
// NeedsInput counts: the state from before the text is not its answer.
// Reaching Exited or Lost from Starting ends the wait at once, so a start
// that fails never leaves it hanging.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/client.h"
#include "core/proto/ids.h"
#include "core/proto/session.h"
#include "core/result.h"

namespace cmd {
struct WaitArgs;
}

namespace cli {

// Waits on `connection` until the session `id` reaches one of `wanted`; the
// session as the wait saw it last. With `changed` the state it is in when
// the wait begins does not count. Fails with "session disappeared" (not in
// the list at the start), "timed out waiting for <short id>" (once more than
// `timeout` has passed; noticed within half a second), "the session ended
// (<label>)", "the session was removed", "the daemon closed the connection"
// or a read error.
Result<proto::SessionInfo> wait_for_state(client::Connection& connection, const proto::SessionId& id,
                                          const std::vector<proto::Status>& wanted, bool changed,
                                          std::optional<std::chrono::seconds> timeout);

// Prints "<short id> <status label>\n", then the attention text and the last
// message, each on a line of its own, when the session has them.
Status print_session_line(const proto::SessionInfo& session);

// The `wait` handler: connect, resolve the session, read the state names,
// wait, print the session's lines.
Status wait(const std::filesystem::path& program, const cmd::WaitArgs& args);

}  // namespace cli
