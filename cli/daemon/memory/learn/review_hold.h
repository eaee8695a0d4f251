// cli/daemon/memory/learn/review_hold.h: the reviewer's state per session,
// in memory only: the turn-done notice held while a review runs (8 s at
// most), the outcome of the last review, the sessions just sent findings,
// the user's latest prompt, the reviews parked until the project check
// reports, and the days of the cards already shown.
//
// Each table has its own lock, held for one read or change; none is held
// while a session is locked or a notice sent. The hold timer and the review
// race for a held notice: whoever takes it out under the lock delivers it,
// so it goes out at most once, and a turn whose notice went out (or was
// dropped) never gets a second one from a repeated stop hook.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory/diff.h"
#include "core/proto/ids.h"

namespace vorod {
struct DaemonState;
}

namespace vorod::learn {

// How long a notice is held, and how long a recorded outcome answers a
// repeated stop hook of its turn.
inline constexpr std::chrono::milliseconds kHold{8000};
inline constexpr std::chrono::milliseconds kReuse{30000};
// While a notice is held the next queued follow-up waits this long; after
// it, the usual second.
inline constexpr std::uint64_t kHeldFollowUp = 8000;
inline constexpr std::uint64_t kFollowUp = 1000;

// Tests shorten both; the defaults come back with the constants above.
void set_review_times(std::chrono::milliseconds hold, std::chrono::milliseconds reuse);

struct PendingNotice {
  std::string title;
  std::string body;
  std::uint64_t at = 0;  // ms, when the hold began
  std::uint32_t turn = 0;
  std::uint64_t stamp = 0;  // which hold this is; a timer delivers only its own
};

// At a turn end reported by an agent's hook: true when the caller must not
// send the Done notice now (it is held for the review, or the turn's notice
// already went out or was dropped), false when it should.
bool spawn_review(DaemonState& state, const proto::SessionId& session, std::uint32_t turn, std::string title,
                  std::string body);

// The review of `turn` is over; `sent`: findings were typed into the agent,
// so its held notice is dropped instead of delivered.
void resolve_hold(DaemonState& state, const proto::SessionId& session, std::uint32_t turn, bool sent);

// Sends a held notice as Done and lets queued follow-ups go a second later.
void deliver_held_notice(DaemonState& state, const proto::SessionId& session, const PendingNotice& notice);

// A prompt the user typed: kept lower-cased, and the session may be
// reviewed again.
void note_prompt(const proto::SessionId& session, std::string_view prompt);
// The user's latest prompt there, lower-cased; empty when none.
std::string prompt_of(const proto::SessionId& session);

bool was_sent(const proto::SessionId& session);
void mark_sent(const proto::SessionId& session);

// Everything kept of a session goes; a held notice is dropped unsent. A
// notice a timer is sending at that moment is let finish first, so call it
// without holding the session's lock.
void forget_session(const proto::SessionId& session);

// A review waiting for the project check.
struct ParkedReview {
  std::vector<memory::ChangedFile> files;
  std::uint32_t turn = 0;
};
// Parks it, replacing the session's earlier one. When the check of that very
// turn already reported, nothing is parked and its result is given instead.
std::optional<bool> park_review(const proto::SessionId& session, ParkedReview review);
std::optional<ParkedReview> take_parked(const proto::SessionId& session);

// The end of a project check run for the session: a parked review hears of
// it through the learner; otherwise the result is kept for a review of the
// session's current turn still on its way.
void check_finished(DaemonState& state, const proto::SessionId& session, bool passed);

// Marks the card of (memory id, session) shown on `day`; false when it
// already was. Only today's marks are kept.
bool first_card_today(const std::string& memory, const proto::SessionId& session, std::uint64_t day);

}  // namespace vorod::learn
