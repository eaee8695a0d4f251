// cli/daemon/memory/learn/intake.h: what the learner does with one job.
// A statement becomes at most one queued candidate after cheap local tests;
// the user's pre-flight decisions and the rules a check command teaches are
// stored at once; the user's rewrites of an agent's lines wait in the queue
// as correction pairs. Learner thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/learn/learn.h"
#include "cli/daemon/memory/learn/learner_state.h"

namespace vorod::learn {

// A prompt, a turn-done message or a board note.
void observe(LearnerState& learner, const Observed& job, std::uint64_t now);

// Candidates of the session still without a restore point, observed in the
// last 30 minutes, belong to the turn that just ended.
void turn_ended(LearnerState& learner, const proto::SessionId& session, const std::string& point,
                const std::vector<std::string>& files, std::uint64_t now);
void turn_undone(LearnerState& learner, const proto::SessionId& session, std::uint64_t at);

// Queues the pairs not seen before (by hash) in the session's project.
void take_corrections(LearnerState& learner, const proto::SessionId& session, std::vector<memory::Pair> pairs,
                      std::uint64_t now);

// The "Decisions already made:" lines of a prompt the user typed, stored as
// the user's decisions.
void preflight_decisions(LearnerState& learner, const Observed& job);

// The rule a check command that failed and then passed in a variant teaches.
void command_fact(LearnerState& learner, const CommandFact& job);

// One job as the learner thread takes it: a forget whatever the settings
// say, the rest only while memory is on.
void handle(LearnerState& learner, Job job);

// Loads the queues left in files by an earlier run for the projects of the
// running sessions.
void adopt_queues(LearnerState& learner);

}  // namespace vorod::learn
