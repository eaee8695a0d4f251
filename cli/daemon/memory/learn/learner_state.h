// cli/daemon/memory/learn/learner_state.h: what the memory learner keeps
// between jobs. Only the learner thread touches it, so nothing here locks;
// it lives in memory only: the queues come back from their files after a
// restart, the turn ends and undos start empty.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/daemon/memory/learn/queue.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"

namespace vorod::learn {

// The last turn end of a session: its restore point, when the learner heard
// of it (ms) and the files it changed.
struct TurnEnd {
  std::string point;
  std::uint64_t at = 0;
  std::vector<std::string> files;
};

struct LearnerState {
  StateHandle daemon;
  Queues queues;
  std::map<proto::SessionId, TurnEnd> turn_ends;
  std::map<proto::SessionId, std::uint64_t> undos;  // when a turn was last undone (ms)
  // The word sets of queued sentences, so that a new statement is compared
  // with the whole queue without reading each queued sentence again.
  std::unordered_map<std::string, std::vector<std::string>> sentence_words;
};

// A turn end is kept a day, an undo ten minutes: past that neither changes
// what a new statement means.
inline constexpr std::uint64_t kTurnEndKept = 86'400'000;
inline constexpr std::uint64_t kUndoKept = 600'000;

// Drops the turn ends and undos too old to matter, the queues that are
// empty and saved, and the word sets of sentences no longer queued.
void prune(LearnerState& learner, std::uint64_t now);

}  // namespace vorod::learn
