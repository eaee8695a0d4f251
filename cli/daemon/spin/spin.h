// cli/daemon/spin/spin.h: the spin watch, the daemon side of noticing an
// agent that spins its wheels. One SpinTracker (core/spin/tracker.h) per
// watched Claude Code or Codex session lives in a process-wide table; the
// chat reader feeds it the session's new chat items and ticks it, and the
// watch carries out what the trackers decide: it shows a Spin on the session,
// logs it, warns the user once it lasted ten minutes, and ends it with a
// reason. Spins of a project check that keeps failing are raised here
// directly. Episode outcomes feed the signal store's false-alarm step, which
// makes every tracker slower once it has been wrong too often.
//
// Locks: the table's mutex, the turn-mark queue's mutex, and each session's.
// The table's mutex is never held while a session is locked, a notice is sent
// or a client is written to: every operation copies what it needs under it,
// unlocks, and only then touches sessions. The turn marks are appended under
// the caller's session lock and taken whole by the tick before it locks the
// table, so the two queues' locks are never held together.
//
// Nothing of the table is saved: after a restart the chat reader reads each
// transcript again from its start, and observe() rebuilds what the user
// decided and adopts the spin the session still shows; a turn that ends
// before that read ends the shown spin all the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/chat.h"
#include "core/proto/conflicts.h"
#include "core/proto/ids.h"
#include "core/proto/session_parts.h"
#include "core/spin/tracker.h"

namespace proto {
struct SessionInfo;
}

namespace vorod::spin {

// The action key of a check spin.
inline constexpr std::string_view kCheckWhat = ".voro/check";
// A shown spin older than this gets the Warning notice.
inline constexpr std::uint64_t kWarnAfterMs = 599999;

// The limits of a tracker at false-alarm step `step` (capped at 2): the two
// waits double with each step.
::spin::SpinConfig config_for(std::uint8_t step);

// Turn marks, from the session's status changes (any thread, the session's
// lock may be held): a turn started, or ended at `at` (Unix ms).
void turn_started(const proto::SessionId& id);
void turn_ended(const proto::SessionId& id, std::uint64_t at);

// Whether the chat reader feeds this session to the watch: a Claude Code or
// Codex session that is working, or that the table still watches, and has
// neither exited nor been lost.
bool is_watched(const proto::SessionInfo& info);

// New chat items of a session's transcript, in order; `reset`: the reader
// read the transcript again from its start.
void observe(DaemonState& state, const proto::SessionId& id, const std::vector<::chat::ChatItem>& items, bool reset);

// The periodic step on the chat reader's thread: turn marks, the trackers'
// ticks, the ten-minute Warning, and the end of watches of sessions that are
// gone, exited or lost.
void tick(DaemonState& state);

// The project check kept failing with the same error after its fix requests.
void check_failed(DaemonState& state, const proto::SessionId& id, std::string signature, std::string error,
                  std::uint32_t repeats, std::uint64_t since);
// The project check passed: a check spin shown ends as healed.
void check_passed(DaemonState& state, const proto::SessionId& id);

// The session's work goes elsewhere (a fork, a hand-off): its open episode
// ends as stopped and is never announced again this turn.
void stop(DaemonState& state, const proto::SessionId& id);

// Drops everything the table holds for the session, without ending the spin
// it shows and without any event.
void forget(const proto::SessionId& id);

// The user acts on a spin. False when `key` is no spin key (or its session
// part is no UUID), so the next handler gets it; `Do` changes nothing.
bool let_go(DaemonState& state, std::string_view key, intel::SignalAct act);

// Carries out a tracker's actions in order.
void apply(DaemonState& state, const proto::SessionId& id, ::spin::SpinActions actions);
// Shows a new spin on the session and tells the project's orchestrator.
void announce(DaemonState& state, const proto::SessionId& id, const intel::Spin& spin);
// Clears the session's spin when it has `key` and logs Unstuck in any case.
void end(DaemonState& state, const proto::SessionId& id, const std::string& key, intel::SpinEnd how);

// The Warning notice's body, translated.
std::string notice_body(const intel::Spin& spin, std::uint64_t now);

}  // namespace vorod::spin
