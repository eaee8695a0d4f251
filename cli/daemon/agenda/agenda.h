// cli/daemon/agenda/agenda.h: the daemon's routines. One list for the
// daemon's life, behind one lock, saved to schedules.json (synced, owner-only)
// and sent to every client after each change; the `agenda` thread checks it
// every 15 s on the monotonic clock, fires what is due and makes a pass of the
// task queue.
//
// The lock is held only to read, change or copy the list; firings, saves and
// broadcasts happen outside it. Saves are serialised and always write the
// newest list, so an older copy never lands after a newer one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/queue.h"
#include "core/result.h"

namespace agenda {

// An occurrence found later than this is not fired but recorded as missed.
inline constexpr std::uint64_t kCatchUpLimit = 21'600'000;
// A one-time routine leaves the list this long after its run.
inline constexpr std::uint64_t kOnceKept = 604'800'000;

// Loads schedules.json (a damaged file is set aside and logged, the list
// starts empty) and starts the `agenda` thread.
void start(const vorod::StateHandle& daemon);
// Loads schedules.json into the list without starting the thread.
void load();

// A copy of the whole list.
std::vector<proto::Schedule> routines_snapshot();
// Writes the newest list and sends it to every client; a failed write is
// logged and the clients still get it.
void save(vorod::DaemonState& daemon);

// How one routine is fired: by `fire` in the daemon; tests count instead.
using Fire = std::function<proto::ScheduleRun(const proto::Schedule&, std::optional<std::uint64_t> due)>;

// The routine check at `now`: fires the latest passed occurrence of each
// routine when it is at most 6 h late (an Every rule: one interval, at most
// 6 h), else records one Missed (nothing for an Every rule); an occurrence
// not after the routine's last run never fires again, so a clock set back
// fires nothing twice. last_run moves and is saved before the firing.
void tick(const vorod::StateHandle& daemon, std::uint64_t now, const Fire& fire);
void tick(const vorod::StateHandle& daemon, std::uint64_t now);

// Fires one routine (a copy): a session from its request, or a note to the
// project's Orchestrator. Never fails: a failure is the run's outcome.
proto::ScheduleRun fire(const vorod::StateHandle& daemon, const proto::Schedule& routine,
                        std::optional<std::uint64_t> due);

// The requests. Each refusal is one translated sentence.
Status save_routine(const vorod::StateHandle& daemon, const std::optional<std::string>& id,
                    proto::CreateRequest request, proto::When when, proto::ScheduleTarget target,
                    bool replace_previous);
void remove_routine(const vorod::StateHandle& daemon, const std::string& id);
Status set_paused(const vorod::StateHandle& daemon, const std::string& id, bool paused);
Status run_now(const vorod::StateHandle& daemon, const std::string& id);

// Replaces the list (for tests and the load).
void install(std::vector<proto::Schedule> routines);

}  // namespace agenda
