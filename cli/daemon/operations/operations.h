// cli/daemon/operations/operations.h: the machine's operations (runbooks of
// steps at a project's stations) on the daemon's side: the one list, kept in
// operations.json, the requests on it, and the threads that ask for the
// user's go and run them.
//
// The list is loaded once, at start-up (recover_after_restart) or on first
// use, and no request removes an operation from it. It has one lock; the
// stop requests (ids whose stop the user asked for while they ran) have
// another; no code holds both, and neither is held across a station call, a
// question or a broadcast. Each change saves the whole list and sends it to
// the following clients of kind 0.
//
// Threads: one "operation" thread per operation waits for its go and runs
// it; an undo that the user asks for later runs on an "operation-undo"
// thread. Both are detached and end with their run.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/result.h"

namespace operation {
struct Operation;
}  // namespace operation

namespace operations {

// A copy of the whole list, in creation order.
std::vector<operation::Operation> list();
// A copy of the first operation with exactly `id`.
std::optional<operation::Operation> get(const std::string& id);

// Checks the new operation against its project's stations, fills what the
// daemon owns (id, state, times, steps' states) and stores it; then asks the
// user for the go on its own thread. `by` is who asked, as shown; only the
// user (`from_user`) may give an agent step a command of its own. The new id,
// or the check's sentence.
Result<std::string> create(const vorod::StateHandle& state, operation::Operation op, const std::string& by,
                           bool from_user);
// The user's go: answers the open go question, or starts a thread that asks
// and answers it. Fails for an unknown id, or with the operation's state
// when it is not a draft.
Status run(const vorod::StateHandle& state, const std::string& id);
// A draft is declined; a running operation stops before its next step (its
// open gate is answered "Stop here"). Fails otherwise.
Status cancel(const vorod::StateHandle& state, const std::string& id);
// Undoes the done steps of a stopped (failed or interrupted) operation, last
// to first. Fails otherwise.
Status undo(const vorod::StateHandle& state, const std::string& id);

// Turns a draft into a cancelled operation with every step skipped; nothing
// for any other state.
void cancel_draft(vorod::DaemonState& state, const std::string& id);

// Starts the "operation" thread: ask for the go, then run.
void spawn_runner(const vorod::StateHandle& state, const std::string& id);
// Runs the operation from step `first`, then offers the undo after a failure.
void run_operation(const vorod::StateHandle& state, const std::string& id, std::size_t first);
// The undo run: the done steps with an undo command, last to first.
void roll_back(const vorod::StateHandle& state, const std::string& id);

// Start-up, after the questions are loaded: loads the list, marks what a
// previous daemon left running as interrupted (the step that was running
// failed), ends an interrupted undo run as it would have ended, withdraws
// gate and undo questions and asks again for each draft's go.
void recover_after_restart(const vorod::StateHandle& state);

// The stop requests (for tests and the runner).
bool stop_requested(const std::string& id);

}  // namespace operations
