// core/memory/text.h: how project memory compares texts without a model.
// Portuguese and English meet in one store, so matching folds accents,
// lower-cases, splits identifiers into their parts, drops stop words and
// strips a few plural endings. Everything here is pure, total (no input
// fails) and safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/memory.h"

namespace memory {

// Every character folded (accented Latin-1 letters to their base letter,
// letters lower-cased, anything but a letter or digit a space), runs of
// spaces made one; no space at either end.
std::string normalize(std::string_view text);
// normalize(text) appended to `out`.
void normalize_into(std::string_view text, std::string& out);

// The white-space-separated pieces of `text` joined by single spaces.
std::string squash_spaces(std::string_view text);

// The matching words of `text` in text order, repeats kept: identifiers split
// at "_" and case boundaries (the joined form first), parts of one character
// and stop words dropped, one plural or final-e ending stripped.
std::vector<std::string> words(std::string_view text);
// words(), appended to `out`.
void words_into(std::string_view text, std::vector<std::string>& out);
// The distinct words of `text`, sorted: the set similarity() compares.
std::vector<std::string> word_set(std::string_view text);
// The Jaccard index of two word sets made by word_set(); 0 when either is empty.
float set_similarity(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The Jaccard index of the word sets of two texts; 0 when either has none.
float similarity(std::string_view a, std::string_view b);

// The clauses of `text`: cut at line feeds, and at "!,.:;?" and "—" when
// white space or the end follows. Untrimmed slices; blank clauses dropped.
std::vector<std::string_view> clauses(std::string_view text);

// `text` with every letter lower-cased (Unicode, accents kept).
std::string lower(std::string_view text);

// normalize(text) split at its single spaces.
std::vector<std::string> normalized_words(std::string_view text);

// The distinct words of `text` (split at characters that are not letters or
// digits, normalized), sorted, at most 8.
std::vector<std::string> terms(std::string_view text);

// True when `text` holds "•" or " · ": the separators of an item line.
bool imitates_line(std::string_view text);

// True when `text` may stand in an item's files or snippets: 1 to 200
// characters, no "://", no control character, no " · " and no "•".
bool is_file_ref(std::string_view text);

// The kind a word names ("fact", "decisões", "seu jeito", ...), after
// normalizing; none for any other word.
std::optional<Kind> parse_kind(std::string_view text);

// "m_" and six characters of "abcdefghijklmnopqrstuvwxyz234567", each from
// the next 5 bits of `n`, lowest bits first.
std::string make_id(std::uint32_t n);

// The leading word of a clause: the first word that is not a filler, with its
// three marks; none when every word is a filler.
struct Lead {
  std::string word;         // normalized
  bool of_follows = false;  // the next word is "do", "da", "de", "dos", "das" or "of"
  bool infinitive = false;  // 5 or more bytes ending in "ar", "er", "ir" or "ing"
  bool descriptive = false; // a later word is a descriptive verb ("is", "causes", "é", ...)
};
std::optional<Lead> lead_word(std::string_view clause);
// Whether `word` (lower-cased, accents kept) is one of the descriptive verbs.
bool is_descriptive_verb(std::string_view word);
// Whether `word` (folded) is one of the stop words of words().
bool is_stop_word(std::string_view word);

// The claim of a statement: the FNV-1a hashes of its words, and the negation
// marker when it is phrased as a change or a negation.
using Claim = std::set<std::uint64_t>;
inline constexpr std::uint64_t kNegationMarker = 0x0ac57807b71af8abULL;
Claim claim(std::string_view text);
// The stored form: the hashes ascending, lower-case hexadecimal, one space apart.
std::string claim_text(const Claim& c);
// A stored claim read back; tokens that are not hexadecimal are skipped.
Claim parse_claim(std::string_view text);
// Whether two claims say the same thing: Jaccard of at least 0.6 and the
// negation marker in both or in neither.
bool same_claim(const Claim& a, const Claim& b);

// Whether the padded normalized text holds one of `phrases` (already
// normalized) as whole words.
bool has_phrase(std::string_view text, const std::vector<std::string_view>& phrases);

}  // namespace memory
