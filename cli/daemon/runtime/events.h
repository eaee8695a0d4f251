// cli/daemon/runtime/events.h: the daemon's project events and what caused a turn.
// Every part of the daemon that notices a project event (a turn ended, an
// agent was lost, a check failed ...) hands it to one process-wide channel;
// the single thread `events` takes them out in sending order and hands each
// on. Publishers never wait for it.
//
// Besides, a small table remembers what made a session's current turn
// happen: when a rule, a pipeline or the orchestrator types a message into an
// agent, the sender's Provenance is noted with the text; once the text reaches
// the agent the entry is stamped with the turn it starts, and the subject of
// an event of that turn names that provenance. Neither is saved.
//
// Both live from first use to the end of the process, each behind its own
// mutex, held only for one operation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/proto/automation.h"
#include "core/proto/session.h"

namespace events {

// Queues one event; never blocks or fails. Dropped once the thread is gone.
void enqueue(automation::Event event);

// What the thread does with each event, in order.
using Consumer = std::function<void(automation::Event&&)>;
// Starts the detached thread `events` with `consume`; events queued before
// wait for it. A second call does nothing. False when no thread could start.
bool start(Consumer consume);

// The event of `when` about one session, at the current time, for its project.
automation::Event session_event(automation::Trigger when, const proto::SessionInfo& info);

// An agent's own trigger (a turn, a check, a review, a limit, its loss)
// about an agent of an active pipeline run: it wakes the pipelines and is
// theirs to follow, so the rules never answer a pipeline's own steps. True
// when the event was taken so.
bool to_pipeline(const proto::SessionInfo& info, automation::Trigger when);
// How to_pipeline knows the pipelines' sessions and wakes them, set as the
// daemon starts (wire_features, cli/daemon/features.h); without it no session
// belongs to a pipeline.
struct PipelineClaim {
  std::function<bool(const proto::SessionId&)> holds;
  std::function<void()> wake;
};
void claim_for_pipelines(PipelineClaim claim);
// Makes the pipelines advance now, for a change their runs wait on (a check
// that ended, a duel, shipped work): the claim's wake; nothing without one.
void wake_pipelines();

// Builds the event of `when` about the session and routes it. Takes no
// session lock; callers may hold theirs.
void publish(const proto::SessionInfo& info, automation::Trigger when);
// The same with the review's verdict, and `origin` (when given) on every
// subject that has no deeper origin of its own.
void publish_with_origin(const proto::SessionInfo& info, automation::Trigger when, std::optional<bool> approved,
                         std::optional<proto::Provenance> origin);

// `provenance` sent `text` to the session, which had completed `turns` turns;
// `delivered` says whether it was typed at once. Keeps the 8 newest per session.
void dispatch_pending(const proto::SessionId& id, proto::Provenance provenance, std::string text,
                      std::uint32_t turns, bool delivered);
// The waiting `text` was typed now: its oldest undelivered entry starts turn turns + 1.
void mark_delivered(const proto::SessionId& id, std::string_view text, std::uint32_t turns);
// Forgets the session's entries.
void forget_session(const proto::SessionId& id);

// The subject of a session in an event: its id, kind, display name and the
// deepest of what caused its current turn (a message of the table, which wins
// ties) and what started the session.
automation::Subject notify_session(const proto::SessionInfo& info);

}  // namespace events
