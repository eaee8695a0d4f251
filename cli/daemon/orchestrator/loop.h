// cli/daemon/orchestrator/loop.h: when a project's Orchestrator takes a turn.
// Events about a project wait in its inbox; the thread `orchestrator` looks at
// every project about once a second (sooner when woken) and starts a turn when
// the user waits for an answer or the oldest waiting event is 15 s old. The
// thread `crew` turns notices and texts about the sessions an Orchestrator
// started into inbox events.
//
// Both channels' sending ends sit in process-wide slots set once at start-up;
// a sender whose slot is empty (before start-up, or in a test without a
// daemon) drops its message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/daemon/orchestrator/turn_start.h"
#include "core/proto/ids.h"
#include "core/proto/notice.h"
#include "core/proto/orchestrator.h"
#include "core/proto/queue.h"

namespace vorod {
struct DaemonState;
using StateHandle = std::shared_ptr<DaemonState>;
}  // namespace vorod

namespace orchestrator {

// Events wait this long before they start a turn of their own.
inline constexpr std::uint64_t kEventWaitMs = 15000;

// A crew message about one session: a notice the daemon raised, or a text
// another part of the daemon wrote about it.
struct CrewEvent {
  proto::SessionId session;
  std::variant<proto::NoticeKind, std::string> what;
};

// Whether the project is due for a turn at `now`: no turn runs, and the user
// waits or the oldest waiting event is at least 15 s old.
bool due(const proto::OrchestratorState& state, std::uint64_t now);

// Sets up the crew channel and starts the thread `crew`; then the wake
// channel and the thread `orchestrator`. A second call starts nothing.
void start(const vorod::StateHandle& daemon);

// Ends the loop's wait at once; nothing before start().
void wake();

// Queues a crew message; dropped before start().
void send_crew(CrewEvent event);

// Puts a text in the project's inbox for the next turn (the routines'
// leave_note): Queued while a turn runs, else Started; Skipped when the text
// already waits and `skip_duplicate` is set. Does not wake the loop.
proto::RunOutcome post_event(vorod::DaemonState& daemon, const std::filesystem::path& project, std::string_view text,
                             bool skip_duplicate);

// The inbox text of one crew message, none when it adds nothing: the session
// is gone, was not started by an Orchestrator, or the notice is not one the
// Orchestrator hears of.
void on_crew_event(vorod::DaemonState& daemon, const CrewEvent& event);

// One pass of the loop at `now`: starts a turn (through `run`) for every due
// project, after marking it thinking. For tests, `run` may stand in for the
// turn thread.
void pass(vorod::DaemonState* daemon, std::uint64_t now, const std::function<bool(const TurnStart&)>& run);

}  // namespace orchestrator
