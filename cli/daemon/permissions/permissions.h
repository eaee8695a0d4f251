// cli/daemon/permissions/permissions.h: asking the user for a yes or no and
// recording the answer. A daemon feature that needs one (the HTTP request
// tool, the gateway, the browser guard) blocks in ask_user while the session
// shows the request; a client's answer wakes it (deliver_answer). Every
// answer, whatever its road, is counted for its rule in permissions.json
// and written to the audit log (handle_request).
//
// Locks: the waiting table and the tallies each have their own mutex, held
// alone: never while a session's lock is taken, nor the other way round.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/daemon/runtime/state.h"
#include "core/proto/session.h"

namespace vorod::permissions {

enum class Answer : std::uint8_t { Allowed = 0, Denied = 1, NoAnswer = 2 };

// The answer bytes of the waiting table and of AnswerPermission.
inline constexpr std::uint8_t kDeny = 0;
inline constexpr std::uint8_t kAllow = 1;

// The limit every caller of ask_user passes.
inline constexpr std::chrono::seconds kAskLimit{600};

// Shows `request` on `session` (NeedsInput, unread, an activity entry, a
// notice) and waits for the user's answer: Allowed or Denied, or NoAnswer
// when `limit` passes or the session ends first. An ask that finds another
// open for the same session waits for it to end first. Afterwards the
// request is cleared and the earlier status comes back, unless the session
// moved on meanwhile. Blocks the calling thread.
Answer ask_user(DaemonState& state, const SessionHandle& session, permission::Request request,
                std::chrono::milliseconds limit);

// Hands an answer byte to the ask open for `id`; nothing when none waits.
void deliver_answer(const proto::SessionId& id, std::uint8_t answer);
// Whether an ask of a daemon feature waits for `id`'s answer.
bool is_waiting(const proto::SessionId& id);

// Records an answer: counted for the request's rule (when it has one) in
// permissions.json, and written to the audit log as a "permission" event
// with the result "permitido" or "negado" and the channel word `via`.
// `info` is the session's snapshot; `request` the one it showed, if any.
void handle_request(const proto::SessionInfo& info, const std::optional<permission::Request>& request, bool allow,
                    std::string_view via);

// Copies the counts of the request's rule in the session's project for its
// agent kind into `request`; nothing without a rule or a tally.
void counts(const proto::SessionInfo& info, permission::Request& request);

}  // namespace vorod::permissions
