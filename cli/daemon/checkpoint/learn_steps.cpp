/*
 * Turns checkpoint events into jobs for the memory learner; only rewrites need work first, pairing
 * the agent's diff with the later one.
 */
#include "cli/daemon/checkpoint/learn_steps.h"

#include "cli/daemon/learn/learn.h"
#include "core/memory/diff.h"
#include "core/times.h"

namespace vorod::checkpoint {

void learn_turn_end(const proto::SessionId& session, const std::string& point, const std::vector<std::string>& files) {
  learn::send_job(learn::TurnEnded{point, files, session});
}

void learn_rewrites(const proto::SessionId& session, std::uint32_t turn, const CorrectionDiffs& diffs) {
  std::vector<memory::Pair> pairs =
      memory::corrections(memory::parse_diff(diffs.agent), memory::parse_diff(diffs.later));
  if (pairs.empty()) return;
  // One clock reading serves the whole batch, so its pairs share the same time as well as the same
  // turn number.
  const std::uint64_t now = times::now_ms();
  for (memory::Pair& pair : pairs) {
    pair.turn = turn;
    pair.at = now;
  }
  learn::send_job(learn::Corrections{std::move(pairs), session});
}

void learn_undone(const proto::SessionId& session) { learn::send_job(learn::TurnUndone{session, times::now_ms()}); }

}  // namespace vorod::checkpoint
