// cli/daemon/double/double.h: the duplicate-work detector. One thread,
// "double", compares every 3 seconds what the live agents of each project
// were asked to do; a pair that looks alike becomes a notice, shown as a card
// of the noticed feed, and a doubtful pair is put to the quick model, one
// question at a time and at most one a minute. The user's answer merges the
// second agent's work into the first, ends the second, or puts both in a duel.
//
// The detector's working state belongs to its thread. Only the open notices
// and the answers of asking threads are shared, behind one lock that is held
// just to copy, append or take out, never across a call into other code.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/daemon/double/summaries.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/conflicts.h"
#include "core/proto/ids.h"
#include "core/result.h"

namespace vorod::duplicates {

// A notice the detector stands by: its card and the pair, `first` being the
// agent that keeps the work (the card's owner) and `second` the other.
struct DuplicateNotice {
  intel::Suggestion card;
  proto::SessionId first;
  proto::SessionId second;
};

// One question for the quick model; `a` and `b` in candidate order.
struct DuplicateQuestion {
  std::string key;
  std::string text_a;
  std::string text_b;
  std::uint64_t sum = 0;
  proto::SessionId a;
  proto::SessionId b;
};

enum class Verdict : std::uint8_t { No = 0, Yes = 1, Unclear = 2 };

struct Fingerprint {
  std::uint64_t hash = 0;  // of the candidate text
  TermMap terms;
};

using PairKey = std::pair<std::string, std::uint64_t>;  // (key, sum)

// Owned by the thread "double"; tests drive one directly.
struct DetectorState {
  std::vector<DuplicateNotice> notices;  // in the order raised
  std::vector<DuplicateQuestion> queue;  // oldest first
  std::optional<PairKey> in_flight;
  std::map<proto::SessionId, Fingerprint> fingerprints;
  std::map<PairKey, bool> verdicts;  // true: the same problem
  std::uint64_t last_asked_at = 0;   // Unix ms
};

inline constexpr std::uint64_t kPassPauseMs = 3000;
inline constexpr float kReportScore = 0.6F;
inline constexpr float kEvidenceBand = 0.28F;
inline constexpr float kEvidenceBonus = 0.1F;
inline constexpr float kAskBand = 0.38F;
inline constexpr std::uint64_t kNoticeLifeMs = 1'799'999;
inline constexpr std::size_t kNoticesPerProject = 3;
inline constexpr std::size_t kVerdictCap = 256;
inline constexpr std::uint64_t kAskSpacingMs = 60'000;

// Starts the thread "double" once; a thread that cannot start is logged.
void start(const StateHandle& state);

// One pass at `now` (Unix ms).
void pass(const StateHandle& state, DetectorState& detector, std::uint64_t now);

// "double:<id>:<id>", the smaller id text first.
std::string pair_key(const proto::SessionId& a, const proto::SessionId& b);
// 64-bit FNV-1a of the bytes.
std::uint64_t text_hash(std::string_view text);

// The cards of the open notices, in order; the noticed feed shows them.
std::vector<intel::Suggestion> suggestions();
// Takes the open notice with `key` out of the shared list; none when no
// notice with that key is open.
std::optional<DuplicateNotice> take_notice(std::string_view key);

// The asking thread's work: asks the quick model about the pair and posts
// exactly one verdict for the detector's next pass.
void confirm(const DuplicateQuestion& question);
// Posts a verdict (what confirm does at its end).
void post_answer(DuplicateQuestion question, Verdict verdict);
// YES or SIM (any case, accents folded) as the first word is Yes; NO or NÃO
// is No; anything else Unclear.
Verdict read_verdict(std::string_view answer);
// The user text of the question: both texts, each cut to 1500 characters.
std::string question_text(const DuplicateQuestion& question);

// What the user's answer to a notice does.
enum class DuplicateAct : std::uint8_t { Merge, End, Duel };
// Do merges, Later ends the second agent, Dismiss makes a duel.
DuplicateAct act_of(intel::SignalAct act);

// The message that hands the second agent's work to the first. `files` are
// the ones its branch changed; `other_folder` is set when its folder is not
// the first agent's.
std::string merge_message(const CandidateSummary& second, const std::vector<std::string>& files,
                          const std::optional<std::filesystem::path>& other_folder);

// Carries out the user's answer to the notice `key`; the notice is used up
// by it, whether it succeeds or not. Errors are one translated sentence.
Status act_on_duplicate(DaemonState& state, std::string_view key, intel::SignalAct act);

// The noticed feed's answer to a "double:" card: Do merges as above (a
// failure is logged), Later hides the notice for a day, Dismiss for good.
// False for any other key.
bool act_on_signal(DaemonState& state, std::string_view key, intel::SignalAct act);

}  // namespace vorod::duplicates
