/*
 * Turns prompts, finished turns, notes, user rewrites and check-command results into queue entries
 * or stored memories. Candidates and correction pairs go through the project's queue, which is
 * trimmed, saved and then passed to digest_queues; pre-flight decisions and command facts skip the
 * queue and go straight to memory::update. The pieces share LearnerState: undos recorded by
 * turn_undone change how observe reads a later prompt, and turn ends link a candidate to its
 * restore point and files. That link works in both orders, since observe looks up a recent turn
 * end and turn_ended fills in candidates that came first.
 */
#include "cli/daemon/memory/learn/intake.h"

#include <algorithm>

#include "cli/daemon/memory/learn/cards.h"
#include "cli/daemon/memory/learn/digest.h"
#include "cli/daemon/memory/learn/store_ops.h"
#include "cli/daemon/memory/secrets.h"
#include "cli/daemon/memory/store.h"
#include "cli/daemon/memory/tool.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/session/session.h"
#include "core/git.h"
#include "core/memory/answers.h"
#include "core/memory/commands.h"
#include "core/memory/merge.h"
#include "core/memory/spot.h"
#include "core/memory/text.h"
#include "core/memory/utilities.h"
#include "core/permission/scope.h"
#include "core/proto/session.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace vorod::learn {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kQueuedCandidates = 30;
constexpr std::size_t kQueuedPairs = 16;
constexpr std::size_t kQueuedHashes = 200;
// Times here are in milliseconds: an undo colours prompts for 10 minutes, a recorded turn end
// reaches 1 minute forward to a statement, and a waiting candidate can be linked for 30 minutes.
constexpr std::uint64_t kUndoWindow = 600'000;
constexpr std::uint64_t kTurnEndReach = 60'000;
constexpr std::uint64_t kLinkWindow = 1'800'000;
constexpr std::size_t kSaidCut = 600;
constexpr std::size_t kQuoteCut = 160;
constexpr std::size_t kWhyCut = 240;

// Stops at zero, because the unsigned result would otherwise wrap to a huge number when b is the
// later time.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

memory::Author agent_author(proto::AgentKind kind, std::string_view name) {
  return memory::Author::Agent{kind, ::short_label(kind, name).first};
}

std::optional<std::string> head_of(const std::string& cwd) {
  if (cwd.empty()) return std::nullopt;
  return git::output(cwd, {"rev-parse", "--short", "HEAD"});
}

// Entries are appended at the back, so the ones erased from the front are the oldest.
template <class T>
void keep_newest(std::vector<T>& list, std::size_t most) {
  if (list.size() > most) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(most));
}

constexpr std::size_t kMostWordSets = 4096;

// The reference points into the cache, and a later call may clear the whole cache once it holds
// 4096 sets. Use the result before calling again.
const std::vector<std::string>& words_of(LearnerState& learner, const std::string& sentence) {
  auto found = learner.sentence_words.find(sentence);
  if (found != learner.sentence_words.end()) return found->second;
  if (learner.sentence_words.size() >= kMostWordSets) learner.sentence_words.clear();
  return learner.sentence_words.emplace(sentence, memory::word_set(sentence)).first->second;
}

std::string first_sentence(std::string_view text) {
  std::vector<std::string> all = memory::sentences(text);
  return all.empty() ? std::string() : std::move(all.front());
}

}  // namespace

// Runs the tests in order and returns at the first that fails, so a job that gets through adds
// exactly one candidate. A prompt may already have stored decisions or queued corrections by then.
void observe(LearnerState& learner, const Observed& job, std::uint64_t now) {
  if (job.project.empty()) return;
  DaemonState& daemon = *learner.daemon;
  const fs::path project = job.project;
  std::string text;
  memory::Author by;
  memory::Via via = memory::Via::Said;
  bool undo_mark = false;

  switch (job.source) {
    case Source::Prompt: {
      // Only what the user typed is the user's.
      if (job.author_flag != kByUser) return;
      if (job.session) {
        // The undo is not used up, so each typed prompt of the session inside the window gets the
        // mark. With an undo at 1,000,000, a prompt at 1,300,000 is marked and one at 1,600,000 is
        // not, as the difference must stay below 600,000. A prompt stamped before the undo gives 0
        // and is marked too.
        if (auto undone = learner.undos.find(*job.session); undone != learner.undos.end()) {
          undo_mark = minus(job.at, undone->second) < kUndoWindow;
        }
      }
      // An adjust message is consumed whole as correction pairs and never becomes a candidate. It
      // needs a session, because take_corrections finds the project and turn through it.
      if (std::optional<std::vector<memory::UserComment>> comments = memory::parse_adjust_message(job.text)) {
        if (!job.session) return;
        std::vector<memory::Pair> pairs;
        for (const memory::UserComment& c : *comments)
          pairs.push_back(memory::make_pair(c.file, c.line, c.code, c.comment, true));
        take_corrections(learner, *job.session, std::move(pairs), now);
        return;
      }
      // Decisions are stored from the full text first; only what before_decisions returns goes on
      // to the candidate tests.
      preflight_decisions(learner, job);
      text = memory::before_decisions(job.text);
      by = memory::Author::You{};
      via = undo_mark ? memory::Via::Correction : memory::Via::Said;
      break;
    }
    case Source::TurnDone:
      text = job.text;
      by = agent_author(job.agent, job.session_name);
      via = memory::Via::Extracted;
      break;
    case Source::Note:
      text = job.text;
      if (job.author_flag != 0) {
        by = agent_author(job.agent, job.session_name);
        via = memory::Via::Extracted;
      } else {
        by = memory::Author::You{};
        via = memory::Via::Said;
      }
      break;
  }

  std::optional<memory::Statement> statement = memory::spot_candidate(text, by.is<memory::Author::You>());
  // Text in which nothing was spotted is normally dropped. Right after an undo it is kept anyway,
  // cut to 600, with its first sentence standing for it and strong left at its default.
  if (!statement) {
    if (!undo_mark) return;
    memory::Statement said;
    said.text = proto::truncate(proto::trim(text), kSaidCut);
    said.sentence = first_sentence(said.text);
    statement = std::move(said);
  }
  // Redacted before the comparisons, since queued sentences were redacted too and like must be
  // compared with like.
  const std::string sentence = redact_for_memory(daemon, project, statement->sentence);
  if (already_known(project, sentence)) return;
  memory::Queue& queue = queue_of(learner.queues, project);
  // Kept as a local copy outside the word cache, so a clear inside words_of cannot invalidate it
  // during the loop.
  const std::vector<std::string> mine = memory::word_set(sentence);
  for (const memory::Candidate& queued : queue.items) {
    // At 0.6 or more the new statement is dropped and the queued one stays unchanged.
    if (memory::set_similarity(words_of(learner, queued.sentence), mine) >= 0.6F) return;
  }

  memory::Candidate candidate;
  candidate.text = redact_for_memory(daemon, project, statement->text);
  candidate.sentence = sentence;
  candidate.strong = statement->strong;
  candidate.by = std::move(by);
  candidate.via = via;
  candidate.at = job.at;
  if (job.session) {
    candidate.session = job.session;
    candidate.session_name = job.session_name;
    candidate.turn = job.turn;
    auto end = learner.turn_ends.find(*job.session);
    // For a job at 500,000 the limit is 440,000: a turn end at 450,000 is linked, one at 430,000
    // is not. In the second case point stays unset, so a later turn_ended can still fill it.
    if (end != learner.turn_ends.end() && end->second.at >= minus(job.at, kTurnEndReach)) {
      candidate.files = end->second.files;
      candidate.point = end->second.point;
    }
  }
  candidate.head = head_of(job.cwd);
  queue.items.push_back(std::move(candidate));
  // Trim before saving, so the file gets the same 30 entries at most that memory holds.
  keep_newest(queue.items, kQueuedCandidates);
  save_queue(learner.queues, project);
  digest_queues(learner, now);
}

void turn_ended(LearnerState& learner, const proto::SessionId& session, const std::string& point,
                const std::vector<std::string>& files, std::uint64_t now) {
  // Searches the queues of all loaded projects, as only the session ties a candidate to the turn.
  // A point already set is kept, and a candidate seen at 1,000,000 can be linked until just before
  // 2,800,000.
  for (auto& [project, entry] : learner.queues.entries) {
    for (memory::Candidate& c : entry.queue.items) {
      if (c.session != session || c.point || c.at + kLinkWindow <= now) continue;
      c.point = point;
      c.files = files;
    }
  }
  // Replaces the session's earlier turn end, for statements that observe handles after this one.
  learner.turn_ends[session] = TurnEnd{point, now, files};
}

void turn_undone(LearnerState& learner, const proto::SessionId& session, std::uint64_t at) {
  learner.undos[session] = at;
}

void take_corrections(LearnerState& learner, const proto::SessionId& session, std::vector<memory::Pair> pairs,
                      std::uint64_t now) {
  if (!settings::flag("memory", true) || !settings::flag("memory_corrections", true) || pairs.empty()) return;
  DaemonState& daemon = *learner.daemon;
  SessionHandle found = vorod::session(daemon, session);
  if (!found) return;
  const proto::SessionInfo info = found->info();
  memory::Queue& queue = queue_of(learner.queues, info.project);
  std::size_t added = 0;
  for (memory::Pair& pair : pairs) {
    // Each hash is added as soon as its pair is accepted, so duplicates within one batch are
    // caught as well. Up to 200 hashes are kept against 16 pairs, so a pair that has left the
    // queue is still recognised.
    if (std::find(queue.hashes.begin(), queue.hashes.end(), pair.hash) != queue.hashes.end()) continue;
    queue.hashes.push_back(pair.hash);
    pair.session = session;
    // Turn and time are filled in only where the pair brought none.
    if (!pair.turn) pair.turn = info.turns;
    if (pair.at == 0) pair.at = now;
    // The hash is not recomputed after redaction; it has to match what the same pair carries when
    // it arrives again.
    pair.agent = redact_for_memory(daemon, info.project, pair.agent);
    pair.user = redact_for_memory(daemon, info.project, pair.user);
    queue.pairs.push_back(std::move(pair));
    ++added;
  }
  keep_newest(queue.pairs, kQueuedPairs);
  keep_newest(queue.hashes, kQueuedHashes);
  if (added == 0) return;
  log("memory: " + std::to_string(added) + " correction(s) about " + session.short_id());
  save_queue(learner.queues, info.project);
  digest_queues(learner, now);
}

void preflight_decisions(LearnerState& learner, const Observed& job) {
  DaemonState& daemon = *learner.daemon;
  const fs::path project = job.project;
  const std::vector<std::string> lines = memory::decisions_made(job.text);
  if (lines.empty()) return;
  // Read once, after the empty check, so git runs only for prompts with decisions and they all
  // share one head.
  const std::optional<std::string> head = head_of(job.cwd);
  for (const std::string& line : lines) {
    memory::Memory item;
    item.kind = memory::Kind::Decision;
    item.text = redact_for_memory(daemon, project, line);
    item.origin.by = memory::Author::You{};
    item.origin.via = memory::Via::Answer;
    if (job.session) {
      item.origin.session = job.session;
      item.origin.session_name = job.session_name;
      item.origin.turn = job.turn;
    }
    item.origin.at = job.at;
    item.origin.head = head;
    // Taken from the redacted text, not from the raw line, so the quote shows nothing the
    // redaction removed.
    item.origin.quote = proto::truncate(item.text, kQuoteCut);
    item.seen = 1;
    item.status = memory::Status::Active{};
    const memory::Outcome outcome = memory::update(daemon, project, std::move(item));
    // Only a newly added decision is logged; other outcomes pass silently.
    if (const auto* added = std::get_if<memory::Added>(&outcome))
      log("memory: pre-flight decision (" + added->id + ")");
  }
}

void command_fact(LearnerState& learner, const CommandFact& job) {
  DaemonState& daemon = *learner.daemon;
  const std::optional<memory::CommandRule> rule = memory::command_rule(job.failed, job.passed, job.error);
  if (!rule) return;
  SessionHandle found = vorod::session(daemon, job.session);
  if (!found) return;
  const proto::SessionInfo info = found->info();
  // A rule containing a secret is dropped whole, while the reason below is merely redacted.
  if (memory::has_secret(daemon, info.project, rule->rule)) return;
  memory::Author by = agent_author(info.agent.kind, info.display_name());
  // The last argument joins both commands, such as "make check → make -j1 check". Without an
  // origin no fact is stored.
  std::optional<memory::Origin> origin = memory::tool_origin(daemon, job.session, std::move(by), memory::Via::Command,
                                                             job.failed + " \u2192 " + job.passed);
  if (!origin) return;
  memory::Memory item;
  item.kind = memory::Kind::Fact;
  item.text = rule->rule;
  // Redaction sees the full reason before the cut, which could otherwise split a secret so that it
  // is no longer recognised.
  item.why = proto::truncate(redact_for_memory(daemon, info.project, rule->reason), kWhyCut);
  item.origin = std::move(*origin);
  item.seen = 1;
  item.status = memory::Status::Active{};
  const memory::Outcome outcome = memory::update(daemon, info.project, std::move(item));
  if (const auto* added = std::get_if<memory::Added>(&outcome)) {
    log("memory: " + job.session.short_id() + " learned a fact from a command (" + added->id + ")");
  }
}

}  // namespace vorod::learn
