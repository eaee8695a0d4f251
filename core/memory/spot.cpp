/*
 * Finds statements worth remembering in free text and prepares them for storing. spot_candidate()
 * drops lines that list stored items, splits the rest into sentences, normalizes them through
 * padded_form() and scores them by the lists marks_in() finds. draft_from_candidate() takes a
 * candidate whose kind is settled, splits off a decision's reason, applies the guards and masks
 * secrets. decisions_made() and before_decisions() read the two sides of one marker in a prompt,
 * and answer_lesson() turns an answered question into one line. The only shared state is the
 * marker table, built once and then only read.
 */
#include "core/memory/spot.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/memory/guards.h"
#include "core/memory/text.h"
#include "core/memory/utilities.h"
#include "core/proto/text.h"

namespace memory {
namespace {

// All lists: normalized, one space on each side, compared with the padded
// normalized sentence.
constexpr std::array<std::string_view, 17> kDecisionMarkers = {
    " em vez de ",  " ao inves de ", " no lugar de ", " optei ",       " optamos ",     " escolhi ",
    " escolhemos ", " decidi ",      " decidimos ",   " vamos de ",    " fica decidido ", " instead of ",
    " rather than ", " we decided ", " i decided ",   " went with ",   " chose "};
constexpr std::array<std::string_view, 6> kReasonMarkers = {" porque ", " pois ",  " ja que ",
                                                            " because ", " since ", " so that "};
constexpr std::array<std::string_view, 11> kFindingMarkers = {
    " o problema era ", " descobri que ", " acontece que ", " so funciona ",  " so passa ",  " precisa de ",
    " turns out ",      " the issue was ", " the problem was ", " only works ", " requires "};
constexpr std::array<std::string_view, 15> kRuleWords = {
    " sempre ", " nunca ",  " nao use ",  " evite ",  " prefiro ",   " a partir de agora ", " lembre ", " always ",
    " never ",  " don t use ", " dont use ", " avoid ", " prefer ",  " from now on ",       " remember "};
// A subset of kRuleWords, and it has to stay one: spot_candidate() looks at this mark only after
// the rule mark is found.
constexpr std::array<std::string_view, 8> kPreferenceWords = {" sempre ", " nunca ",   " nao use ",  " prefiro ",
                                                              " always ", " never ",   " don t use ", " dont use "};
// Accented, unlike the lists above, because they are compared with the raw line and not a
// normalized one. The English ones follow the shape that line() in search.cpp writes.
constexpr std::array<std::string_view, 6> kListingMarks = {
    " \u00b7 fact \u00b7 ",     " \u00b7 decision \u00b7 ",  " \u00b7 preference \u00b7 ",
    " \u00b7 fato \u00b7 ",     " \u00b7 decis\u00e3o \u00b7 ", " \u00b7 prefer\u00eancia \u00b7 "};
constexpr std::array<std::string_view, 19> kGenericAnswers = {
    "ok",     "no",      "sim",     "nao",    "yes",      "pode",     "stop",     "parar",     "seguir", "cancel",
    "reject", "aprovar", "approve", "proceed", "cancelar", "rejeitar", "continue", "continuar", "pode seguir"};
// Both spellings of "já que" are listed because split_reason() lower-cases ASCII letters but
// leaves accents in place.
constexpr std::array<std::string_view, 7> kConnectors = {"porque", "pois", "j\u00e1 que", "ja que",
                                                         "because", "since", "so that"};

constexpr std::string_view kPreflight = "\nDecisions already made:\n";

// The lists a padded sentence is tested against, as bits.
enum Marks : unsigned { kDecision = 1, kReason = 2, kFinding = 4, kRule = 8, kPreference = 16 };

// Every entry begins with a space, so it occurs in a padded sentence only
// where a space of the sentence is followed by the rest of the entry. The
// entries are kept by the byte after their space, and one walk over the
// spaces tests all lists at once.
struct Entry {
  std::string_view text;
  unsigned mark;
};
using Buckets = std::array<std::vector<Entry>, 256>;

// Built by the first call; the language makes that initialization thread-safe. An entry needs at
// least two bytes, as its second picks the bucket: " pois " goes under "p".
const Buckets& buckets() {
  static const Buckets table = [] {
    Buckets out;
    const auto add = [&](const auto& list, unsigned mark) {
      for (std::string_view entry : list) out[static_cast<unsigned char>(entry[1])].push_back(Entry{entry, mark});
    };
    add(kDecisionMarkers, kDecision);
    add(kReasonMarkers, kReason);
    add(kFindingMarkers, kFinding);
    add(kRuleWords, kRule);
    add(kPreferenceWords, kPreference);
    return out;
  }();
  return table;
}

unsigned marks_in(std::string_view padded) {
  const Buckets& table = buckets();
  unsigned found = 0;
  for (std::size_t at = 0; at + 1 < padded.size(); ++at) {
    if (padded[at] != ' ') continue;
    for (const Entry& entry : table[static_cast<unsigned char>(padded[at + 1])]) {
      if (padded.size() - at < entry.text.size()) continue;
      // Bytes 0 and 1 are known to match: the space was tested above and the second byte chose the
      // bucket. The outer walk still moves one byte at a time, so neighbouring markers may share a
      // space: " nunca porque " holds both " nunca " and " porque ".
      std::size_t i = 2;
      while (i < entry.text.size() && padded[at + i] == entry.text[i]) ++i;
      if (i == entry.text.size()) found |= entry.mark;
    }
  }
  return found;
}

bool c_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Trims white space, then the reason punctuation, then white space again.
std::string trim_half(std::string_view text) {
  text = proto::trim(text);
  // Removing one mark can bare another that was tried before it, so the passes repeat: ".,x" loses
  // the dot in the first and the comma in the second.
  for (bool changed = true; changed && !text.empty();) {
    changed = false;
    for (std::string_view p : {",", "-", ".", ":", ";", "\u2014"}) {
      while (text.starts_with(p)) {
        text.remove_prefix(p.size());
        changed = true;
      }
      while (text.ends_with(p)) {
        text.remove_suffix(p.size());
        changed = true;
      }
    }
  }
  return std::string(proto::trim(text));
}

bool holds_code_mark(std::string_view text) {
  return text.find('_') != std::string_view::npos || text.find('`') != std::string_view::npos;
}

// A sentence without its code pieces (words holding "_" or a backquote),
// normalized, with a space on each side, into `out`; `may_hold_code` is
// false when the whole text has neither mark. Normalizing the kept words
// joined by spaces is normalizing each word and joining the non-empty
// results with single spaces, so no joined copy is made.
void padded_form(std::string_view sentence, bool may_hold_code, std::string& out) {
  out.assign(1, ' ');
  if (!may_hold_code || !holds_code_mark(sentence)) {
    // No code piece: the pieces joined by spaces differ from the sentence
    // only in its runs of white space, which normalizing makes one space.
    normalize_into(sentence, out);
    out.push_back(' ');
    return;
  }
  std::size_t at = 0;
  while (at < sentence.size()) {
    while (at < sentence.size() && c_space(sentence[at])) ++at;
    std::size_t end = at;
    bool code = false;
    while (end < sentence.size() && !c_space(sentence[end])) {
      code = code || sentence[end] == '_' || sentence[end] == '`';
      ++end;
    }
    if (end > at && !code) {
      const std::size_t before = out.size();
      if (before > 1) out.push_back(' ');
      const std::size_t mark = out.size();
      normalize_into(sentence.substr(at, end - at), out);
      // The word normalized to nothing, so its separator goes too; left there, it would make two
      // spaces in a row and hide a marker that spans the gap.
      if (out.size() == mark) out.resize(before);
    }
    at = end;
  }
  out.push_back(' ');
}

std::string strip_trailing(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return std::string(text);
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    // A final newline ends the last line and does not open another, so two lines that both end in
    // a newline give two entries. Empty text still gives one empty line.
    if (!(last && line.empty() && start == text.size() && !out.empty())) out.push_back(line);
    if (last) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

ReasonSplit split_reason(std::string_view text) {
  std::string lowered(text);
  // Only ASCII letters change, so byte positions found in `lowered` hold in `text` as well; full
  // Unicode lower-casing could change lengths.
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::optional<Found> best;
  for (std::string_view connector : kConnectors) {
    const std::optional<Found> found = find_word(lowered, connector);
    if (!found) continue;
    // The earliest connector splits, whatever its place in the list: "chose SQLite because it is
    // small, since disk is tight" gives "chose SQLite" and the reason "it is small, since disk is
    // tight".
    if (!best || found->at < best->at || (found->at == best->at && found->size < best->size)) best = found;
  }
  if (!best) return ReasonSplit{trim_half(text), std::nullopt};
  ReasonSplit out{trim_half(text.substr(0, best->at)), std::nullopt};
  std::string reason = trim_half(text.substr(best->at + best->size));
  if (!reason.empty()) out.reason = std::move(reason);
  return out;
}

bool is_listing_line(std::string_view line) {
  // Every mark is " · word · ": only a middle dot after a space can start one.
  constexpr std::string_view kDot = "\u00b7";
  for (std::size_t at = line.find(kDot); at != std::string_view::npos; at = line.find(kDot, at + 1)) {
    if (at == 0 || line[at - 1] != ' ') continue;
    const std::string_view rest = line.substr(at - 1);
    for (std::string_view mark : kListingMarks) {
      if (rest.starts_with(mark)) return true;
    }
  }
  return false;
}

std::optional<Statement> spot_candidate(std::string_view text, bool by_user) {
  std::string kept;
  bool first = true;
  for (std::string_view line : lines_of(text)) {
    // Notes repeated back in a text would otherwise be picked up as new statements.
    if (is_listing_line(line)) continue;
    if (!first) kept.push_back('\n');
    kept.append(line);
    first = false;
  }
  const std::vector<std::string_view> all = sentence_views(kept);
  if (all.empty()) return std::nullopt;
  int best_score = 0;
  std::size_t best = 0;
  std::optional<Kind> best_strong;
  const bool may_hold_code = holds_code_mark(kept);
  std::string padded;
  for (std::size_t i = 0; i < all.size(); ++i) {
    padded_form(all[i], may_hold_code, padded);
    const unsigned marks = marks_in(padded);
    const bool d = (marks & kDecision) != 0;
    const bool r = (marks & kReason) != 0;
    const bool f = (marks & kFinding) != 0;
    int score = 0;
    std::optional<Kind> strong;
    // From the user a rule counts: "always use tabs instead of spaces" scores 4 as a Preference,
    // though it gives no reason. From another author the rule words are ignored, and the same
    // sentence scores 3 for its decision marker with no kind settled.
    if (by_user && (marks & kRule) != 0) {
      if (d && r) {
        score = 4;
        strong = Kind::Decision;
      } else if ((marks & kPreference) != 0) {
        score = 4;
        strong = Kind::Preference;
      } else {
        score = d ? 3 : f ? 2 : 1;
      }
    } else if (d && r) {
      score = 4;
      strong = Kind::Decision;
    } else if (d) {
      score = 3;
    } else if (f) {
      score = 2;
    }
    // Strictly greater, so the first of equally good sentences wins.
    if (score > best_score) {
      best_score = score;
      best = i;
      best_strong = strong;
    }
  }
  if (best_score == 0) return std::nullopt;
  std::string around;
  // One sentence on either side, clipped at the ends: with the best at 3 of 5, counted from 0,
  // sentences 2 to 4 are joined.
  const std::size_t from = best == 0 ? 0 : best - 1;
  const std::size_t to = std::min(best + 2, all.size());
  for (std::size_t i = from; i < to; ++i) {
    if (!around.empty()) around.push_back(' ');
    around += all[i];
  }
  return Statement{proto::truncate(around, 600), std::string(all[best]), best_strong};
}

std::vector<std::string> decisions_made(std::string_view prompt) {
  std::vector<std::string> out;
  const std::size_t marker = prompt.find(kPreflight);
  if (marker == std::string_view::npos) return out;
  // The heading itself is among these lines and falls out because it does not start with "- ".
  for (std::string_view line : lines_of(prompt.substr(marker))) {
    line = proto::trim(line);
    if (!line.starts_with("- ")) continue;
    const std::string entry = strip_trailing(proto::trim(line.substr(2)), ".");
    // The first "? " parts question from answer: "- Which store? SQLite." becomes "Which store? →
    // SQLite". An entry that ends at its question mark has no such pair and is skipped.
    const std::size_t q = entry.find("? ");
    if (q == std::string::npos) continue;
    const std::string_view question = proto::trim(std::string_view(entry).substr(0, q));
    const std::string_view answer = proto::trim(std::string_view(entry).substr(q + 2));
    if (question.empty() || answer.empty()) continue;
    out.push_back(proto::truncate(std::string(question) + "? \u2192 " + std::string(answer), 200));
  }
  return out;
}

std::string before_decisions(std::string_view prompt) {
  const std::size_t marker = prompt.find(kPreflight);
  if (marker == std::string_view::npos) return std::string(prompt);
  std::string_view before = prompt.substr(0, marker);
  // The cast matters: std::isspace is undefined for negative values other than EOF, which bytes
  // above 127 can become where char is signed.
  while (!before.empty() && std::isspace(static_cast<unsigned char>(before.back()))) {
    before.remove_suffix(1);
  }
  return std::string(before);
}

std::optional<std::string> answer_lesson(std::string_view question, const std::vector<std::string>& choices,
                                         std::size_t chosen) {
  if (chosen >= choices.size()) return std::nullopt;
  const bool all_generic = std::all_of(choices.begin(), choices.end(), [](const std::string& choice) {
    const std::string label(proto::trim(strip_trailing(normalize(choice), ".!")));
    return !label.empty() && std::find(kGenericAnswers.begin(), kGenericAnswers.end(), label) != kGenericAnswers.end();
  });
  // One choice outside the generic list is enough to keep the question; picking "yes" beside "use
  // Postgres" is then still recorded.
  if (all_generic) return std::nullopt;
  const std::string_view label = proto::trim(choices[chosen]);
  if (choices.size() == 1 || label.empty()) return std::nullopt;
  return proto::truncate(std::string(proto::trim(question)) + " \u2192 " + std::string(label), 200);
}

std::optional<Proposal> draft_from_candidate(const Candidate& candidate) {
  if (!candidate.strong) return std::nullopt;
  const std::string sentence = squash_spaces(candidate.sentence);
  ReasonSplit split{sentence, std::nullopt};
  if (*candidate.strong == Kind::Decision) split = split_reason(sentence);
  const bool by_user = candidate.by.is<Author::You>();
  // Two measures: the user's words are refused only by looks_injected(), while those of other
  // authors have to pass looks_like_order().
  const auto guard = [&](std::string_view text) { return by_user ? looks_injected(text) : looks_like_order(text); };
  // Masked before it is cut, since a secret cut short at the limit might no longer be recognized.
  const std::string statement = proto::truncate(mask_secrets(split.statement), 200);
  if (imitates_line(statement) || guard(statement)) return std::nullopt;
  Proposal proposal;
  proposal.kind = *candidate.strong;
  proposal.text = statement;
  if (split.reason) {
    // A refused reason drops the whole proposal, not just the reason.
    if (guard(*split.reason)) return std::nullopt;
    proposal.why = proto::truncate(mask_secrets(*split.reason), 240);
  }
  return proposal;
}

}  // namespace memory
