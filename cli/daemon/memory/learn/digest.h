// cli/daemon/memory/learn/digest.h: the learner's model pass. Ready batches
// of candidates go to the quick model, which says what of them is durable
// knowledge; ready batches of the user's corrections are condensed into
// rules of the user's way of coding. Without a model (or budget) only the
// strongly worded candidates are stored; what the model answers passes the
// same checks as everything else memory keeps. Learner thread only; no lock
// is held across a model call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "cli/daemon/memory/learn/learner_state.h"
#include "core/memory/answers.h"
#include "core/proto/memory_queue.h"

namespace vorod::learn {

// The most candidates and pairs one model call reads.
inline constexpr std::size_t kBatch = 8;

using WorkingTest = std::function<bool(const std::optional<proto::SessionId>&)>;

// Whether `session` is given, still known and in a turn.
bool session_is_working(DaemonState& daemon, const std::optional<proto::SessionId>& session);

// Three candidates and none of their sessions in a turn; else the oldest
// ten minutes old, its first candidate's session idle or the oldest a day
// old.
bool ready_for_extraction(const memory::Queue& queue, const WorkingTest& working, std::uint64_t now);

// The proposals the strongly worded candidates of `batch` make on their
// own, each about its own excerpt.
std::vector<memory::Proposal> strong_only(const std::vector<memory::Candidate>& batch);

// Three pairs, or a first pair more than a day old.
bool ready_for_condensation(const memory::Queue& queue, std::uint64_t now);

// One pass over every learner queue: extraction, then condensation.
void digest_queues(LearnerState& learner, std::uint64_t now);

// How long a model call of the learner may take: 20 s, shorter in a test
// home that sets VORO_TEST_MEMORY_MODEL_MS.
std::chrono::milliseconds model_limit();

}  // namespace vorod::learn
