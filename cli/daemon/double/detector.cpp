// The detector's thread, its passes, and the shared list of open notices.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "cli/daemon/ai/quick.h"
#include "cli/daemon/conflicts/forecast.h"
#include "cli/daemon/double/double.h"
#include "cli/daemon/noticed/noticed.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/signals.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace vorod::duplicates {
namespace fs = std::filesystem;

namespace {

// The meeting point of the threads. The detector publishes a copy of its notices in `open`, from
// which user actions take entries; asking threads append to `answers`, which the next pass
// empties.
struct Shared {
  std::mutex mu;
  std::vector<DuplicateNotice> open;                           // guarded by mu
  std::vector<std::pair<DuplicateQuestion, Verdict>> answers;  // guarded by mu
};

// Allocated once and never deleted, so a detached thread still running while the process exits
// does not find a destroyed mutex.
Shared& shared() {
  static Shared* s = new Shared();
  return *s;
}

std::mutex started_mu;
bool started = false;  // guarded by started_mu

using BranchChanges = std::vector<std::pair<proto::SessionId, std::vector<std::string>>>;

// What one pass carries from pair to pair.
struct PassContext {
  // `texts` refers to a map that pass fills after building this context, but before any pair is
  // evaluated. `changed` asks for the shared list to be published again and is set only for
  // differences a client can see.
  DaemonState& daemon;
  DetectorState& st;
  std::uint64_t now;
  const std::map<proto::SessionId, std::string>& texts;
  bool changed = false;
  std::vector<std::pair<fs::path, BranchChanges>> branch_cache;  // per project folder, fetched at most once

  // The returned reference points into the vector, so it must be used before a call for another
  // project can make the vector grow.
  const BranchChanges& branches(const fs::path& project) {
    for (const auto& [folder, changes] : branch_cache) {
      if (paths::same_path(folder, project)) return changes;
    }
    branch_cache.emplace_back(project, conflicts::branch_changes(daemon, project));
    return branch_cache.back().second;
  }
};

// The store is emptied whole when it is full: with 256 verdicts kept, the next one clears them and
// stands alone. A forgotten pair can be asked about again when it is next evaluated.
void store_verdict(DetectorState& st, const PairKey& key, bool same) {
  if (st.verdicts.size() >= kVerdictCap) st.verdicts.clear();
  st.verdicts[key] = same;
}

void retract(PassContext& p, const std::string& key) {
  const std::size_t before = p.st.notices.size();
  std::erase_if(p.st.notices, [&](const DuplicateNotice& n) { return n.card.key == key; });
  if (p.st.notices.size() != before) p.changed = true;
}

// The agent with more turns keeps the work, and on a tie the older one: 5 turns win over 3, and at
// 4 turns each the one created first wins. A pair that already has a notice is refreshed in place,
// so a key never appears twice.
void report(PassContext& p, const std::string& key, const CandidateSummary& a, const CandidateSummary& b) {
  const bool a_first = a.turns > b.turns || (a.turns == b.turns && a.created_at < b.created_at);
  const CandidateSummary& first = a_first ? a : b;
  const CandidateSummary& second = a_first ? b : a;
  const std::string detail = proto::truncate(label(first) + " · " + label(second), 200);
  for (DuplicateNotice& n : p.st.notices) {
    if (n.card.key != key) continue;
    // Pushes back the expiry that pass checks against kNoticeLifeMs. It does not count as a
    // change, so a refresh with the same detail causes no broadcast.
    n.card.last_at = p.now;
    if (n.card.detail != detail) {
      n.card.detail = detail;
      p.changed = true;
    }
    return;
  }
  const auto in_project = std::count_if(p.st.notices.begin(), p.st.notices.end(), [&](const DuplicateNotice& n) {
    return paths::same_path(n.card.project, a.project);
  });
  // A pair over the project's limit is not remembered. It gets another chance when some
  // candidate's text changes and all pairs are scored again.
  if (static_cast<std::size_t>(in_project) >= kNoticesPerProject) return;
  intel::Suggestion card;
  card.key = key;
  card.project = a.project;
  card.source = intel::Source::Double;
  card.title = i18n::tr("%{a} and %{b} seem to be solving the same problem",
                        {{"a", proto::truncate(first.name, 28)}, {"b", proto::truncate(second.name, 28)}});
  card.detail = detail;
  card.count = 1;
  card.first_at = p.now;
  card.last_at = p.now;
  card.owner = first.id;
  card.other = second.id;
  p.st.notices.push_back(DuplicateNotice{std::move(card), first.id, second.id});
  p.changed = true;
}

// An agent without an entry in the branch changes has no file in common with anyone. Paths are
// compared as exact strings.
bool common_file(const BranchChanges& changes, const proto::SessionId& a, const proto::SessionId& b) {
  const std::vector<std::string>* files_a = nullptr;
  const std::vector<std::string>* files_b = nullptr;
  for (const auto& [id, files] : changes) {
    if (id == a) files_a = &files;
    if (id == b) files_b = &files;
  }
  if (files_a == nullptr || files_b == nullptr) return false;
  const std::set<std::string> seen(files_a->begin(), files_a->end());
  return std::any_of(files_b->begin(), files_b->end(), [&](const std::string& f) { return seen.count(f) != 0; });
}

float squared_norm(const TermMap& terms) {
  float sum = 0.0F;
  for (const auto& [term, weight] : terms) sum += weight * weight;
  return sum;
}

// Scores a pair by the cosine of its term weights. From 0.6 it is reported, from 0.38 the model is
// asked, and below that any notice is withdrawn. Evidence adds 0.1 to scores from 0.28 up to 0.6,
// so 0.52 becomes 0.62 and is reported, while 0.30 becomes 0.40 and is asked about.
void evaluate(PassContext& p, const CandidateSummary& a, const CandidateSummary& b) {
  if (!paths::same_path(a.project, b.project)) return;
  // A parent and its child, or a reviewer and the agent it reviews, are expected to share a
  // subject, so likeness between them means nothing.
  if (a.parent == b.id || b.parent == a.id || a.review_of == b.id || b.review_of == a.id) return;
  if (a.group && b.group && *a.group == *b.group) return;
  const std::string key = pair_key(a.id, b.id);
  if (signals::is_active(key)) return;
  auto fa = p.st.fingerprints.find(a.id);
  auto fb = p.st.fingerprints.find(b.id);
  if (fa == p.st.fingerprints.end() || fb == p.st.fingerprints.end()) return;
  const TermMap& ta = fa->second.terms;
  const TermMap& tb = fb->second.terms;
  // With fewer than three terms, one or two chance matches would be enough for a high score.
  if (ta.size() < 3 || tb.size() < 3) return retract(p, key);
  const float na = squared_norm(ta);
  const float nb = squared_norm(tb);
  if (na == 0.0F || nb == 0.0F) return retract(p, key);
  // Two agents with four terms of weight 1 each, two of them shared, score 2 / (2 * 2) = 0.5. The
  // zero check above keeps this division defined.
  float score = shared_weight(ta, tb) / (std::sqrt(na) * std::sqrt(nb));
  if (score >= kEvidenceBand && score < kReportScore) {
    const std::set<std::string> sa = term_set(a);
    const std::set<std::string> sb = term_set(b);
    const bool shared_term = std::any_of(sa.begin(), sa.end(), [&](const std::string& t) { return sb.count(t) != 0; });
    // The branch changes are fetched only when the texts share no memory term, and then once per
    // project in a pass.
    if (shared_term || common_file(p.branches(a.project), a.id, b.id)) score += kEvidenceBonus;
  }
  if (score >= kReportScore) return report(p, key, a, b);
  if (score < kAskBand) return retract(p, key);
  // Adding the two text hashes ties the verdict to these exact texts and does not depend on their
  // order. When either agent's text changes the sum changes too, and the old verdict no longer
  // applies.
  const PairKey asked{key, fa->second.hash + fb->second.hash};
  if (auto v = p.st.verdicts.find(asked); v != p.st.verdicts.end()) {
    return v->second ? report(p, key, a, b) : retract(p, key);
  }
  if (p.st.in_flight == asked) return;
  for (const DuplicateQuestion& q : p.st.queue) {
    if (q.key == asked.first && q.sum == asked.second) return;
  }
  // Lookup with at() relies on pass having stored a text for each candidate before the first pair
  // is evaluated.
  p.st.queue.push_back(DuplicateQuestion{key, p.texts.at(a.id), p.texts.at(b.id), asked.second, a.id, b.id});
}

// Hands the question to a thread of its own; when none can start, the
// question is answered Unclear at once, so that it does not hold back every
// later one.
void ask(DuplicateQuestion question) {
  // The new thread is given the caller's language explicitly, because the override is set per
  // thread.
  try {
    std::thread([question, lang = i18n::current()] {
      i18n::set_thread_override(lang);
      confirm(question);
    }).detach();
  } catch (const std::system_error& e) {
    log(std::string("duplicate work: no confirmation (") + e.what() + ")");
    post_answer(std::move(question), Verdict::Unclear);
  }
}

[[noreturn]] void run(StateHandle state) {
  DetectorState detector;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPassPauseMs));
    pass(state, detector, times::now_ms());
  }
}

}  // namespace

// Sorting the id texts gives a pair the same key whichever agent comes first: b with a and a with
// b both end in "a:b".
std::string pair_key(const proto::SessionId& a, const proto::SessionId& b) {
  std::string x = a.text();
  std::string y = b.text();
  if (y < x) std::swap(x, y);
  return "double:" + x + ":" + y;
}

// Bytes are read as unsigned, so those from 0x80 up are not sign-extended before they are mixed
// in.
std::uint64_t text_hash(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

// The order of steps matters: answers are taken in first so that this pass can act on them, stale
// notices go before new ones are counted against the project limit, and the question is handed out
// last, after the notices are published.
void pass(const StateHandle& state, DetectorState& st, std::uint64_t now) {
  std::vector<std::pair<DuplicateQuestion, Verdict>> answers;
  {
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mu);
    answers.swap(s.answers);
  }
  for (const auto& [question, verdict] : answers) {
    st.in_flight.reset();
    // Unclear is stored as false just like No, so the same two texts are not asked about again
    // while the verdict is kept.
    store_verdict(st, {question.key, question.sum}, verdict == Verdict::Yes);
    // Every text is weighed again, so the confirmed pair is reported now.
    if (verdict == Verdict::Yes) st.fingerprints.clear();
  }
  const std::vector<CandidateSummary> summaries = candidate_summaries(*state, now);
  if (summaries.empty() && st.fingerprints.empty() && st.notices.empty()) return;

  std::set<proto::SessionId> live;
  for (const CandidateSummary& s : summaries) live.insert(s.id);
  std::map<proto::SessionId, std::string> texts;
  PassContext p{*state, st, now, texts};
  const std::size_t notices_before = st.notices.size();
  std::erase_if(st.notices, [&](const DuplicateNotice& n) {
    // If the clock has gone back, the age counts as zero instead of wrapping to a huge number and
    // expiring the notice.
    const std::uint64_t age = now > n.card.last_at ? now - n.card.last_at : 0;
    return live.count(n.first) == 0 || live.count(n.second) == 0 || age > kNoticeLifeMs ||
           signals::is_active(n.card.key);
  });
  if (st.notices.size() != notices_before) p.changed = true;
  std::erase_if(st.fingerprints, [&](const auto& entry) { return live.count(entry.first) == 0; });

  // Scores depend on the texts, so pairs are compared only when at least one fingerprint is new.
  // One changed text leads to a fresh look at all pairs.
  bool stored = false;
  for (const CandidateSummary& s : summaries) {
    std::string text = candidate_text(s);
    const std::uint64_t hash = text_hash(text);
    auto it = st.fingerprints.find(s.id);
    if (it == st.fingerprints.end() || it->second.hash != hash) {
      st.fingerprints[s.id] = Fingerprint{hash, term_weights(token_words(text))};
      stored = true;
    }
    texts.emplace(s.id, std::move(text));
  }
  if (stored) {
    for (std::size_t i = 0; i < summaries.size(); ++i) {
      for (std::size_t j = i + 1; j < summaries.size(); ++j) evaluate(p, summaries[i], summaries[j]);
    }
  }

  // A waiting question is dropped when one of its agents is gone, when either text has changed
  // since it was queued, or when its verdict is already known.
  std::erase_if(st.queue, [&](const DuplicateQuestion& q) {
    auto fa = st.fingerprints.find(q.a);
    auto fb = st.fingerprints.find(q.b);
    if (fa == st.fingerprints.end() || fb == st.fingerprints.end()) return true;
    if (fa->second.hash + fb->second.hash != q.sum) return true;
    return st.verdicts.count({q.key, q.sum}) != 0;
  });
  std::optional<DuplicateQuestion> question;
  if (!st.in_flight && !st.queue.empty()) {
    if (ai::quick_model_available()) {
      // With the last question at 1,000,000 the next can go at 1,060,000. The initial zero lets
      // the first one go at once.
      if (now >= st.last_asked_at + kAskSpacingMs) {
        question = std::move(st.queue.front());
        st.queue.erase(st.queue.begin());
        st.in_flight = PairKey{question->key, question->sum};
        st.last_asked_at = now;
      }
    } else {
      // Without a model the waiting pairs are settled as different, so they do not pile up. They
      // come back as new questions once a text changes.
      for (const DuplicateQuestion& q : st.queue) store_verdict(st, {q.key, q.sum}, false);
      st.queue.clear();
    }
  }
  if (p.changed) {
    {
      Shared& s = shared();
      std::lock_guard<std::mutex> lock(s.mu);
      s.open = st.notices;
    }
    noticed::broadcast(*state);
  }
  if (question) ask(std::move(*question));
}

// The flag is set before the thread is started and stays set if that fails, so later calls do not
// try again.
void start(const StateHandle& state) {
  {
    std::lock_guard<std::mutex> lock(started_mu);
    if (started) return;
    started = true;
  }
  if (Status ok = start_detached("double", [state] { run(state); }); !ok) {
    log("duplicate work did not start: " + ok.error().text());
  }
}

std::vector<intel::Suggestion> suggestions() {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mu);
  std::vector<intel::Suggestion> out;
  out.reserve(s.open.size());
  for (const DuplicateNotice& n : s.open) out.push_back(n.card);
  return out;
}

std::optional<DuplicateNotice> take_notice(std::string_view key) {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = std::find_if(s.open.begin(), s.open.end(), [&](const DuplicateNotice& n) { return n.card.key == key; });
  if (it == s.open.end()) return std::nullopt;
  DuplicateNotice taken = std::move(*it);
  s.open.erase(it);
  return taken;
}

// Also called on the detector's own thread when no asking thread can start. That works because
// pass has released this lock before it calls ask; holding it there would deadlock.
void post_answer(DuplicateQuestion question, Verdict verdict) {
  Shared& s = shared();
  std::lock_guard<std::mutex> lock(s.mu);
  s.answers.emplace_back(std::move(question), verdict);
}

}  // namespace vorod::duplicates
