/*
 * Runs one detached thread that turns jobs into project memory and sweeps at a fixed period.
 * start_learner creates the channel, starts the thread and only then installs the sender. run
 * offers a job first to take_review_job and passes it to handle when that declines. The
 * LearnerState lives on the stack of run and is lent by reference to handle and to the sweep.
 * Sweeps depend on elapsed time, so they happen both in silence and under a steady flow of jobs.
 */
#include "cli/daemon/memory/learner.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <unordered_set>

#include "cli/daemon/learn/learn.h"
#include "cli/daemon/memory/forget.h"
#include "cli/daemon/memory/learn/digest.h"
#include "cli/daemon/memory/learn/intake.h"
#include "cli/daemon/memory/learn/learner_state.h"
#include "cli/daemon/memory/learn/turn_review.h"
#include "cli/daemon/memory/store.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/session/session.h"
#include "core/channel.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/proto/session.h"
#include "core/times.h"

namespace vorod::learn {

namespace fs = std::filesystem;

// Ages out the learner's tables. The last step keeps string views into the queued sentences, so
// the queues must not change between filling that set and the final erase.
void prune(LearnerState& learner, std::uint64_t now) {
  // The now > at test guards the unsigned subtraction: with at 5000 and now 4000 the difference
  // would wrap to a huge number and drop a fresh entry. A time ahead of the clock counts as not
  // old.
  const auto older = [now](std::uint64_t at, std::uint64_t kept) { return now > at && now - at >= kept; };
  std::erase_if(learner.turn_ends, [&](const auto& e) { return older(e.second.at, kTurnEndKept); });
  std::erase_if(learner.undos, [&](const auto& e) { return older(e.second, kUndoKept); });
  // An entry leaves only when it is empty, writable and without a file. If the existence check
  // itself fails, ec is set and the entry stays.
  std::erase_if(learner.queues.entries, [](const auto& e) {
    std::error_code ec;
    return e.second.queue.empty() && e.second.writable && !fs::exists(queue_path(e.first), ec) && !ec;
  });
  std::unordered_set<std::string_view> queued;
  for (const auto& [project, entry] : learner.queues.entries) {
    for (const memory::Candidate& c : entry.queue.items) queued.insert(c.sentence);
  }
  std::erase_if(learner.sentence_words, [&](const auto& e) { return !queued.contains(e.first); });
}

void handle(LearnerState& learner, Job job) {
  // Forget is handled before the memory setting is read, so a project's queue is forgotten even
  // while memory is off.
  if (auto* forget = std::get_if<Forget>(&job)) {
    forget_queue(learner.queues, forget->project);
    return;
  }
  const bool on = settings::flag("memory", true);
  const std::uint64_t now = times::now_ms();
  std::visit(
      [&](auto& j) {
        using J = std::decay_t<decltype(j)>;
        if constexpr (std::is_same_v<J, ReviewTurn> || std::is_same_v<J, CheckDone>) {
          // The turn review took these before they came here.
        } else if (!on) {
          // With memory off the job is dropped here; the return leaves the lambda alone.
          return;
        } else if constexpr (std::is_same_v<J, Observed>) {
          observe(learner, j, now);
        } else if constexpr (std::is_same_v<J, TurnEnded>) {
          turn_ended(learner, j.session, j.point, j.files, now);
        } else if constexpr (std::is_same_v<J, CommandFact>) {
          command_fact(learner, j);
        } else if constexpr (std::is_same_v<J, Corrections>) {
          take_corrections(learner, j.session, std::move(j.pairs), now);
        } else if constexpr (std::is_same_v<J, TurnUndone>) {
          turn_undone(learner, j.session, j.at);
        }
      },
      job);
}

// A daemon that restarts knows no queue until a job names its project: the
// projects of the sessions it runs get theirs back from their files.
void adopt_queues(LearnerState& learner) {
  for (const SessionHandle& s : sessions(*learner.daemon)) {
    const fs::path project = s->info().project;
    // Projects already in the table are skipped, so a queue held in memory is not fetched again
    // from its file.
    if (project.empty() || learner.queues.entries.contains(project.string())) continue;
    std::error_code ec;
    if (fs::exists(queue_path(project), ec)) queue_of(learner.queues, project);
  }
}

}  // namespace vorod::learn

namespace memory {
namespace {

constexpr auto kSweepEvery = std::chrono::milliseconds(30'000);

// 30 s; a test home may shorten it with VORO_TEST_MEMORY_SWEEP_MS.
std::chrono::milliseconds sweep_period() {
  const char* shorter = std::getenv("VORO_TEST_MEMORY_SWEEP_MS");
  if (shorter == nullptr || paths::is_default_home()) return kSweepEvery;
  std::optional<std::int64_t> ms = parse_i64(shorter);
  // Accepts 1 to 30000. A value such as 0 or 45000, or one that does not parse, gives the usual 30
  // s.
  if (!ms || *ms <= 0 || *ms > kSweepEvery.count()) return kSweepEvery;
  return std::chrono::milliseconds(*ms);
}

// Order matters: queues adopted here can be digested in this same sweep. Saving and pruning go on
// with memory off; digesting and the search for corrections do not.
void sweep_all(vorod::learn::LearnerState& learner) {
  sweep();
  const std::uint64_t now = times::now_ms();
  sweep_undo(now);
  vorod::learn::prune(learner, now);
  vorod::learn::adopt_queues(learner);
  if (settings::flag("memory", true)) vorod::learn::digest_queues(learner, now);
  if (settings::flag("memory", true) && settings::flag("memory_corrections", true)) {
    if (const auto& check_corrections = learner_points().check_corrections) check_corrections();
  }
}

void run(const std::shared_ptr<Channel<vorod::learn::Job>>& jobs, const vorod::StateHandle& state) {
  vorod::learn::LearnerState learner;
  learner.daemon = state;
  const auto every = sweep_period();
  // Starting from now puts the first sweep a full period after the thread starts.
  auto last_sweep = std::chrono::steady_clock::now();
  for (;;) {
    if (std::optional<vorod::learn::Job> job = jobs->recv_for(every)) {
      if (!vorod::learn::take_review_job(*state, *job)) vorod::learn::handle(learner, std::move(*job));
    }
    // Runs on every pass, so expired undo records need not wait for the next full sweep.
    sweep_undo(times::now_ms());
    const auto now = std::chrono::steady_clock::now();
    // With a job every second recv_for would not time out, yet this test still lets the sweep run
    // once the period has passed.
    if (now - last_sweep >= every) {
      sweep_all(learner);
      last_sweep = now;
    }
  }
}

}  // namespace

::Status start_learner(const vorod::StateHandle& state) {
  // Both lambdas share ownership of the channel. If the thread cannot start, the error returns
  // before a sender is installed, so no job is queued for a thread that does not exist.
  auto jobs = std::make_shared<Channel<vorod::learn::Job>>();
  VORO_TRY_STATUS(vorod::start_detached("memory", [jobs, state] { run(jobs, state); }));
  vorod::learn::set_learner([jobs](vorod::learn::Job job) { jobs->send(std::move(job)); }, times::now_ms());
  return {};
}

LearnerPoints& learner_points() {
  static LearnerPoints set;
  return set;
}

}  // namespace memory
