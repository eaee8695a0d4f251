// cli/session_target.h: the session a command names. "self" and "." are the
// session of the agent's terminal the command runs in (VORO_SESSION_ID);
// any other text is matched, lower-cased, as the start of a session id, then
// as a whole display name, then as part of one, a live session winning a
// tie. A text that starts one session's id and is another's whole name names
// neither. Every resolution fetches the session list afresh.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/client.h"
#include "core/proto/ids.h"
#include "core/proto/session.h"
#include "core/result.h"

namespace cli {

// Error::code() of the two ways a reference fails to name one session.
inline constexpr int kNoSessionMatches = 0x6e73;     // "ns"
inline constexpr int kSeveralSessionsMatch = 0x736d;  // "sm"

using client::fetch_sessions;

// Fetches the list and picks the session `argument` names (pick_session).
Result<proto::SessionInfo> resolve_session(client::Connection& connection, std::string_view argument);

// The session of `sessions` that `argument` names; `own_id` is the value of
// VORO_SESSION_ID (none when unset or not UTF-8), compared byte for byte
// with the hyphenated lower-case id text. Fails with "not inside a Voro
// session", "<n> sessions match \"<argument>\"; use the id" (code
// kSeveralSessionsMatch) or "no session matches \"<argument>\"" (code
// kNoSessionMatches).
Result<proto::SessionInfo> pick_session(const std::vector<proto::SessionInfo>& sessions, std::string_view argument,
                                        const std::optional<std::string>& own_id);

// The id in VORO_SESSION_ID, in any UUID text form; none when it is unset,
// not UTF-8 or not a UUID.
std::optional<proto::SessionId> session_from_env();

}  // namespace cli
