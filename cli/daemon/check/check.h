// cli/daemon/check/check.h: the project check. A project may carry an
// executable `.voro/check` whose exit status says whether the project is in
// a good state. After an agent's turn (and on `RunCheck`) it runs for the
// session, once the user approved its exact bytes (approval.h): the result
// shows on the session (SessionInfo.check and a Check activity entry), goes
// out as the project event check_passed or check_failed, feeds the agent
// router and the spin watch, and a failure is typed back into the agent so
// that it repairs it, at most three times in a row; after that the user is
// told.
//
// State lives in memory only: one process-wide table of entries per session
// behind one lock. That lock is a leaf: it is held only to copy or change an
// entry, never while another lock is taken, a script runs or a client is
// written to, so callers may hold a session's lock when they take it.
//
// Each session has at most one check thread at a time (`running`); starts
// that arrive meanwhile fold into one more round (`rerun`).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"
#include "core/runner.h"

namespace proto {
struct SessionInfo;
}

namespace vorod::check {

// Output kept of one run, in characters.
inline constexpr std::size_t kOutputLimit = 3000;
// Fix requests typed into the agent before the user is told instead.
inline constexpr std::uint32_t kFixAttempts = 3;

// One execution of the script.
struct CheckRun {
  bool passed = false;
  std::string output;
};

// The same failure kept coming back after the fix requests.
struct StuckReport {
  std::string headline;
  std::string error;  // the error lines, at most 200 characters
  std::uint32_t failures = 0;
  std::uint64_t since_ms = 0;
};

// Starts a check of `folder`'s `.voro/check` for the session, on a thread of
// its own; nothing when the folder has none. May be called with the
// session's lock held.
void start(DaemonState& state, const proto::SessionId& id, const std::filesystem::path& folder);
// The end of an agent's turn: the fix request is answered, and the check of
// the session's project root starts. May be called with the session's lock held.
void turn_ended(DaemonState& state, const proto::SessionInfo& info);

bool is_busy(const proto::SessionId& id, bool include_awaiting_fix);
// More than three failures in a row.
bool keeps_failing(const proto::SessionId& id);
void clear_fix_request(const proto::SessionId& id);
void forget(const proto::SessionId& id);

// Runs `script` in `folder` through /bin/sh with exactly `env` and
// VORO_CHECK=1, standard error joined to standard output, as the leader of a
// new process group. The group is killed once `limit` passes, or 2 s after
// the script ended while something it left behind still holds the output.
CheckRun run_script(const std::filesystem::path& script, const std::filesystem::path& folder, const runner::Env& env,
                    std::chrono::milliseconds limit);
// 600 s; a test home may shorten it with VORO_TEST_CHECK_LIMIT_MS.
std::chrono::milliseconds time_limit();

// `text` without terminal escape sequences: ESC "[" up to and including the
// next ASCII letter; any other ESC alone.
std::string strip_ansi(std::string_view text);
// The last kOutputLimit characters, starting at a line when the cut fell
// inside one, after "…"; a shorter text whole.
std::string keep_tail(std::string_view text);
// What is typed into the agent about a failed run: its output fenced, with
// C0 controls other than line feed and tab removed.
std::string fix_request(std::string_view output);

// Shows the run's result on the session, tells the agent or the user, and
// feeds the router and the spin watch. True when the output was typed into
// the agent. Nothing when the session is gone.
bool report(DaemonState& state, const proto::SessionId& id, bool passed, std::uint64_t ms, const std::string& output,
            std::uint32_t failures, std::optional<StuckReport> stuck);

// Queues check_passed or check_failed (streak `failures`) for the session's project.
void publish_event(const proto::SessionInfo& info, bool passed, std::uint32_t failures);

// Tells the user, once per session until an approved check runs, that its
// `.voro/check` waits for approval; the daemon log line carries `key`.
void notify_needs_approval(DaemonState& state, const proto::SessionId& id, std::string_view key);

}  // namespace vorod::check
