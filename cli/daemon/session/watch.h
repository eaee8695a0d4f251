// cli/daemon/session/watch.h: the screen watch, the ticker's step for one session.
// Every 200 ms, under the session's own lock, it keeps the session's state
// true to what its terminal shows: turn ends of agents without hooks, the
// running command of a plain terminal, Codex's "working" line, prompts that
// wait for the user (folder trust questions and choice menus), agents that
// never leave Starting, delayed needs-input notices, text waiting to be
// typed once the agent is quiet, the session's queue of prompts, the
// recording's flush and the saving of its screen.
//
// Times are wall-clock milliseconds; `now` is read once per tick by the
// ticker, so tests drive the watch with explicit instants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/daemon/runtime/state.h"

namespace vorod {
class Session;
struct SessionCore;
}  // namespace vorod

namespace watch {

// Ages of the watch, in milliseconds.
inline constexpr std::uint64_t kQuietTurnEnd = 2'500;      // no output this long ends a turn without hooks
inline constexpr std::uint64_t kDeliveryDelay = 1'000;     // a turn end's queued prompt follows after this
inline constexpr std::uint64_t kShellQuiet = 2'499;        // a shell without a command and output is Idle
inline constexpr std::uint64_t kShellLongRun = 5'000;      // a command that ran longer marks the session unread
inline constexpr std::uint64_t kPromptOutputAge = 599'999;  // screens older than this are not read for prompts
inline constexpr std::uint64_t kCodexSettle = 2'001;       // Codex's "esc to interrupt" counts after this
inline constexpr std::uint64_t kQuestionAfterInput = 3'000;  // a choice right after the user's input is theirs
// A question whose request the screen does not show yet, from an agent
// whose hooks tell its requests, waits this long (until the next tick) for
// the hook or the rest of the screen before it is announced as it is.
inline constexpr std::uint64_t kUnreadQuestionWait = 900;
inline constexpr std::uint64_t kStartingGrace = 6'000;     // added to status_since when nothing was printed
inline constexpr std::uint64_t kFreshStartTimeout = 20'000;
inline constexpr std::uint64_t kStartingTimeout = 4'000;
inline constexpr std::uint64_t kPasteQuiet = 900;          // a deferred paste waits for this much quiet
// A typed text that no turn took up counts as done once the session has
// been Idle or waiting this long after it, and quiet for kSendQuiet.
inline constexpr std::uint64_t kSendSettle = 3'000;
inline constexpr std::uint64_t kSendQuiet = 2'500;
inline constexpr std::uint64_t kKeystrokePause = 6'000;    // queued prompts wait this long after a keystroke
inline constexpr std::uint64_t kScreenSaveEvery = 20'000;
inline constexpr std::uint64_t kLimitSlack = 60'000;      // "continue" follows a lifted limit after this
inline constexpr std::uint64_t kDay = 86'400'000;          // a limit this far ahead is not waited out
inline constexpr std::size_t kTitleLimit = 120;            // characters of a shell command shown as title
inline constexpr std::size_t kQueuedPromptLimit = 2'000;   // characters of a queued prompt in the activity log

// Runs the watch's steps on `session` at `now`; `every_second` on the ticks
// that read screens and flush recordings. Takes and releases the session's
// lock itself.
void session(vorod::DaemonState& state, vorod::Session& session, std::uint64_t now, bool every_second);

// A prompt that waits for the user on a screen.
struct ScreenPrompt {
  std::string title;
  std::string body;
  bool question = false;  // a question or a list of answers, not a trust prompt
};

// The prompt shown on `screen` (the visible lines): a folder trust prompt,
// else, when `question_allowed`, a choice block or a list of answers. In the
// middle of a turn (`working`) only a list of answers at the bottom of the
// screen, when `question_allowed`. Texts translated.
std::optional<ScreenPrompt> recognise_prompt(std::string_view screen, bool question_allowed, bool working);

// The usage-limit reading: the provider's limit, read off the screen, lifts
// at `reset_at`. The first reading of a limit (not one handled before, nor
// the one pending) sets it pending, makes its text the last message, notes
// it in the activity log and publishes LimitHit; true then (broadcast).
// The watch types "continue" a minute after `reset_at` when the limit was
// announced less than a day ahead and the user typed nothing since.
// Requires: the session's lock.
bool note_usage_limit(vorod::DaemonState& state, vorod::SessionCore& core, std::uint64_t reset_at,
                      std::uint64_t now);
// "Usage limit until 14:05; Voro carries on by itself", with the long date
// before the time when the reset falls on another local day, and without the
// promise when it lies a day or more ahead.
std::string limit_text(std::uint64_t reset_at, std::uint64_t now);

// A shell's foreground command as a session title: whole up to kTitleLimit
// characters, else its first kTitleLimit - 1 characters and "…".
std::string command_title(std::string_view command);

}  // namespace watch
