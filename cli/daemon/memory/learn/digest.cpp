#include "cli/daemon/memory/learn/digest.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "cli/daemon/ai/quick.h"
#include "cli/daemon/memory/cards.h"
#include "cli/daemon/memory/learn/cards.h"
#include "cli/daemon/memory/learn/confirm.h"
#include "cli/daemon/memory/learn/store_ops.h"
#include "cli/daemon/memory/secrets.h"
#include "cli/daemon/memory/store.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/session/session.h"
#include "core/language.h"
#include "core/memory/learner_texts.h"
#include "core/memory/merge.h"
#include "core/memory/spot.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/proto/session.h"
#include "core/proto/text.h"

namespace vorod::learn {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kWaitForMore = 600'000;
constexpr std::uint64_t kDay = 86'400'000;
constexpr std::size_t kMinBatch = 3;
constexpr std::size_t kPairsKeptOnFailure = 16;
constexpr std::uint32_t kExtractionTokens = 300;
constexpr std::uint32_t kCondensationTokens = 250;
constexpr std::chrono::milliseconds kModelLimit{20'000};
constexpr std::size_t kQuoteCut = 160;

std::uint64_t age(std::uint64_t at, std::uint64_t now) { return now > at ? now - at : 0; }

// The counters go to the file at once: a restart must not hand out a
// project's day of calls again.
void save_store_now(const fs::path& project) {
  memory::with_entry(project, [](memory::CacheEntry& entry) { memory::save_entry(entry); });
}

std::vector<std::string> known_ids(const std::vector<memory::Known>& known) {
  std::vector<std::string> out;
  out.reserve(known.size());
  for (const memory::Known& k : known) out.push_back(k.id);
  return out;
}

std::vector<memory::Excerpt> excerpts_of(const std::vector<memory::Candidate>& batch) {
  std::vector<memory::Excerpt> out;
  out.reserve(batch.size());
  for (const memory::Candidate& c : batch) {
    memory::Excerpt e;
    e.text = c.text;
    e.by_user = c.by.is<memory::Author::You>();
    if (const auto* agent = c.by.get_if<memory::Author::Agent>()) e.agent = agent->name;
    out.push_back(std::move(e));
  }
  return out;
}

// Step 4 of a batch: what the model says of it; none when it could not be asked.
std::optional<std::vector<memory::Proposal>> ask_model(LearnerState& learner, const fs::path& project,
                                                       const std::vector<memory::Candidate>& batch,
                                                       const KnownForExcerpts& known, std::uint64_t day) {
  if (!known.may_extract || !ai::quick_model_available()) return std::nullopt;
  const memory::ExtractionContext context{excerpts_of(batch), known_ids(known.known)};
  const std::string user =
      memory::redact(*learner.daemon, project, memory::excerpts_prompt(context.excerpts, known.known));
  count_extraction(project, day);
  save_store_now(project);
  Result<std::string> answer = ai::ask_quick_model(
      ai::Feature::Memory, memory::extraction_system(i18n::language_name()), user, kExtractionTokens,
      [&](std::string_view a) { return memory::extraction_answer_ok(a, context); }, model_limit());
  if (!answer) {
    log("memory: extraction without a model (" + answer.error().text() + "); only the strong excerpts stay");
    return std::nullopt;
  }
  std::vector<memory::Proposal> proposals;
  std::optional<std::vector<memory::ExtractionResult>> read = memory::parse_extraction_answer(*answer, context);
  if (!read) return proposals;
  for (memory::ExtractionResult& r : *read) {
    if (auto* refused = std::get_if<memory::Refusal>(&r)) {
      // A secret in `t` reads the same whether the answer's check or the
      // project's own secrets caught it.
      const bool secret = refused->reason == "t holds a secret";
      log("memory: item dropped (" + (secret ? std::string("t with a secret") : refused->reason) + ")");
    } else {
      proposals.push_back(std::move(std::get<memory::Proposal>(r)));
    }
  }
  return proposals;
}

void store_proposal(LearnerState& learner, const fs::path& project, const memory::Candidate& candidate,
                    memory::Proposal proposal, std::uint64_t now) {
  DaemonState& daemon = *learner.daemon;
  if (memory::has_secret(daemon, project, proposal.text)) {
    log("memory: item dropped (t with a secret)");
    return;
  }
  memory::Memory item;
  item.kind = proposal.kind;
  item.text = std::move(proposal.text);
  if (proposal.why) item.why = redact_for_memory(daemon, project, *proposal.why);
  const auto secret = [&](const std::string& s) { return memory::has_secret(daemon, project, s); };
  std::erase_if(proposal.avoid, secret);
  std::erase_if(proposal.files, secret);
  item.files = proposal.files.empty() ? candidate.files : std::move(proposal.files);
  item.avoid = std::move(proposal.avoid);
  item.origin.by = candidate.by;
  item.origin.via = candidate.via;
  item.origin.session = candidate.session;
  item.origin.session_name = candidate.session_name;
  item.origin.turn = candidate.turn;
  item.origin.at = candidate.at;
  item.origin.point = candidate.point;
  item.origin.head = candidate.head;
  item.origin.quote = proto::truncate(candidate.sentence, kQuoteCut);
  item.seen = 1;
  item.status = memory::Status::Active{};

  const bool by_user = candidate.by.is<memory::Author::You>();
  std::optional<std::string> old_id;
  bool pending_replacement = false;
  if (proposal.replaces) {
    if (auto found = replaced_item(project, *proposal.replaces)) {
      if (found->second.is<memory::Author::You>() && !by_user) {
        // An agent never replaces the user's own item without the user.
        item.status = memory::Status::Pending{};
        item.replaces = found->first;
        pending_replacement = true;
      }
      old_id = found->first;
    }
  }
  const bool confirm = by_user && (candidate.via == memory::Via::Said || candidate.via == memory::Via::Correction);
  if (confirm) item.status = memory::Status::Pending{};

  const memory::Memory kept = item;
  const memory::Outcome outcome = memory::update(daemon, project, std::move(item));
  const auto* added = std::get_if<memory::Added>(&outcome);
  if (!added) return;
  if (confirm) ask_confirmation(daemon, project, added->id, kept);
  if (old_id && !pending_replacement) {
    supersede(project, *old_id, added->id, now);
    memory::publish(daemon, project);
  }
}

void extract(LearnerState& learner, const fs::path& project, std::uint64_t now) {
  memory::Queue& queue = queue_of(learner.queues, project);
  const std::size_t n = std::min(kBatch, queue.items.size());
  std::vector<memory::Candidate> batch(std::make_move_iterator(queue.items.begin()),
                                       std::make_move_iterator(queue.items.begin() + static_cast<std::ptrdiff_t>(n)));
  queue.items.erase(queue.items.begin(), queue.items.begin() + static_cast<std::ptrdiff_t>(n));
  save_queue(learner.queues, project);

  const std::uint64_t day = today(now);
  const KnownForExcerpts known = known_for_excerpts(project, batch, day);
  std::optional<std::vector<memory::Proposal>> proposals = ask_model(learner, project, batch, known, day);
  if (!proposals) {
    proposals = strong_only(batch);
    const std::size_t weak = batch.size() - proposals->size();
    if (weak > 0) log("memory: " + std::to_string(weak) + " weak excerpt(s) with no model to read; left out");
  }
  std::set<std::size_t> kept;
  for (const memory::Proposal& p : *proposals) kept.insert(p.excerpt);
  if (batch.size() > kept.size()) {
    log("memory of " + project.string() + ": " + std::to_string(batch.size() - kept.size()) + " of " +
        std::to_string(batch.size()) + " excerpts with nothing to keep");
  }
  for (memory::Proposal& p : *proposals) {
    if (p.excerpt >= batch.size()) continue;
    const std::size_t at = p.excerpt;
    store_proposal(learner, project, batch[at], std::move(p), now);
  }
}

void show_preference(DaemonState& daemon, const fs::path& project, const memory::Memory& item, std::uint64_t now) {
  PreferenceCard shown = preference_card(project, item, now);
  memory::add_card(daemon, shown.card);
  if (shown.owner) memory::note_learned(daemon, *shown.owner, item.id, item, shown.seen_at);
}

std::vector<memory::Evidence> evidence_of(const std::vector<memory::Pair>& batch,
                                          const std::vector<std::size_t>& numbers) {
  std::vector<memory::Evidence> out;
  for (std::size_t n : numbers) {
    if (n >= batch.size()) continue;
    const memory::Pair& p = batch[n];
    const std::vector<std::string> row = memory::edit_rows({memory::EditEntry{p.file, p.line, p.agent, p.user}});
    out.push_back(memory::Evidence{p.session, p.turn, p.at, row.front()});
  }
  return out;
}

void condense_one(LearnerState& learner, const fs::path& project, const memory::PreferenceProposal& proposal,
                  const std::vector<memory::Pair>& batch, std::uint64_t now) {
  DaemonState& daemon = *learner.daemon;
  if (memory::has_secret(daemon, project, proposal.pref)) {
    log("memory: preference dropped (secret)");
    return;
  }
  if (proposal.pairs.empty() || proposal.pairs.front() >= batch.size()) return;
  const std::vector<memory::Evidence> evidence = evidence_of(batch, proposal.pairs);
  std::optional<std::string> match = proposal.existing;
  if (!match) match = find_similar_preference(project, proposal.pref);
  if (match) {
    std::optional<memory::Memory> promoted =
        add_evidence(project, *match, evidence, static_cast<std::uint32_t>(evidence.size()), proposal.avoid);
    memory::publish(daemon, project);
    if (promoted) show_preference(daemon, project, *promoted, now);
    return;
  }
  if (matches_forgotten(project, proposal.pref)) return;
  const memory::Pair& first = batch[proposal.pairs.front()];
  memory::Memory item;
  item.kind = memory::Kind::Preference;
  item.text = proposal.pref;
  item.files = proposal.files;
  item.avoid = proposal.avoid;
  item.origin.by = memory::Author::You{};
  item.origin.via = memory::Via::Correction;
  item.origin.session = first.session;
  item.origin.turn = first.turn;
  item.origin.at = first.at;
  if (first.session) {
    if (SessionHandle s = vorod::session(daemon, *first.session)) item.origin.session_name = s->info().display_name();
  }
  item.origin.quote = evidence.front().quote;
  item.evidence = evidence;
  if (item.evidence.size() > memory::kMaxEvidence) item.evidence.resize(memory::kMaxEvidence);
  item.seen = static_cast<std::uint32_t>(evidence.size());
  const bool active = distinct_count(item) >= 2;
  item.status = active ? memory::Status{memory::Status::Active{}} : memory::Status{memory::Status::Pending{}};
  std::optional<std::string> id = add_preference(project, item);
  if (!id) return;
  item.id = *id;
  log("memory: preference " + std::string(active ? "active" : "pending") + " (" + *id + "), " +
      std::to_string(evidence.size()) + " correction(s)");
  memory::publish(daemon, project);
  if (active) show_preference(daemon, project, item, now);
}

void condense(LearnerState& learner, const fs::path& project, std::uint64_t now) {
  const std::uint64_t day = today(now);
  const KnownPreferences known = known_preferences(project, day);
  if (!known.may_condense || !ai::remote_model_available()) return;
  memory::Queue& queue = queue_of(learner.queues, project);
  const std::size_t n = std::min(kBatch, queue.pairs.size());
  std::vector<memory::Pair> batch(queue.pairs.begin(), queue.pairs.begin() + static_cast<std::ptrdiff_t>(n));
  queue.pairs.erase(queue.pairs.begin(), queue.pairs.begin() + static_cast<std::ptrdiff_t>(n));
  save_queue(learner.queues, project);
  count_condensation(project, day);
  save_store_now(project);
  const std::string user = memory::redact(*learner.daemon, project, memory::pairs_text(batch, known.known));
  Result<std::string> answer =
      ai::quick_complete(ai::Feature::Memory, memory::condensation_system(i18n::language_name()), user,
                         kCondensationTokens, model_limit());
  if (!answer) {
    log("memory: corrections wait (" + answer.error().text() + ")");
    memory::Queue& back = queue_of(learner.queues, project);
    back.pairs.insert(back.pairs.begin(), batch.begin(), batch.end());
    if (back.pairs.size() > kPairsKeptOnFailure) back.pairs.resize(kPairsKeptOnFailure);
    save_queue(learner.queues, project);
    return;
  }
  std::optional<std::vector<memory::PreferenceResult>> read =
      memory::parse_preference_answer(*answer, memory::PreferenceContext{batch.size(), known_ids(known.known)});
  if (!read) {
    log("memory: the condensation answered out of format");
    return;
  }
  for (const memory::PreferenceResult& r : *read) {
    if (const auto* refused = std::get_if<memory::Refusal>(&r)) {
      log("memory: preference dropped (" + refused->reason + ")");
      continue;
    }
    condense_one(learner, project, std::get<memory::PreferenceProposal>(r), batch, now);
  }
}

std::vector<fs::path> queued_projects(const LearnerState& learner) {
  std::vector<fs::path> out;
  out.reserve(learner.queues.entries.size());
  for (const auto& [project, entry] : learner.queues.entries) out.emplace_back(project);
  return out;
}

}  // namespace

bool ready_for_extraction(const memory::Queue& queue, const WorkingTest& working, std::uint64_t now) {
  if (queue.items.empty()) return false;
  if (queue.items.size() >= kMinBatch && std::none_of(queue.items.begin(), queue.items.end(),
                                                      [&](const memory::Candidate& c) { return working(c.session); })) {
    return true;
  }
  const auto oldest =
      std::min_element(queue.items.begin(), queue.items.end(),
                       [](const memory::Candidate& a, const memory::Candidate& b) { return a.at < b.at; });
  const std::uint64_t waited = age(oldest->at, now);
  return waited >= kWaitForMore && (!working(queue.items.front().session) || waited >= kDay);
}

std::vector<memory::Proposal> strong_only(const std::vector<memory::Candidate>& batch) {
  std::vector<memory::Proposal> out;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (std::optional<memory::Proposal> p = memory::draft_from_candidate(batch[i])) {
      p->excerpt = i;
      out.push_back(std::move(*p));
    }
  }
  return out;
}

bool ready_for_condensation(const memory::Queue& queue, std::uint64_t now) {
  if (queue.pairs.empty()) return false;
  return queue.pairs.size() >= kMinBatch || age(queue.pairs.front().at, now) > kDay - 1;
}

bool session_is_working(DaemonState& daemon, const std::optional<proto::SessionId>& session) {
  if (!session) return false;
  SessionHandle found = vorod::session(daemon, *session);
  return found && found->info().status == proto::Status::Working;
}

void digest_queues(LearnerState& learner, std::uint64_t now) {
  DaemonState& daemon = *learner.daemon;
  const WorkingTest working = [&](const std::optional<proto::SessionId>& s) { return session_is_working(daemon, s); };
  for (const fs::path& project : queued_projects(learner)) {
    if (ready_for_extraction(queue_of(learner.queues, project), working, now)) extract(learner, project, now);
  }
  if (!settings::flag("memory", true) || !settings::flag("memory_corrections", true)) return;
  for (const fs::path& project : queued_projects(learner)) {
    if (ready_for_condensation(queue_of(learner.queues, project), now)) condense(learner, project, now);
  }
}

std::chrono::milliseconds model_limit() {
  const char* shorter = std::getenv("VORO_TEST_MEMORY_MODEL_MS");
  if (shorter == nullptr || paths::is_default_home()) return kModelLimit;
  std::optional<std::int64_t> ms = parse_i64(shorter);
  if (!ms || *ms <= 0 || *ms > kModelLimit.count()) return kModelLimit;
  return std::chrono::milliseconds(*ms);
}

}  // namespace vorod::learn
