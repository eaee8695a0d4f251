/*
 * Reduces Portuguese and English text to forms that can be compared without a model: a folded
 * string, a list of stemmed words, and a set of word hashes. normalize_into and words_into do the
 * character work, and the set, claim, term and phrase functions build on what they give. Words
 * take one of two splitters, for ASCII or for wider text, and both must cut and stem alike because
 * their results meet in one set. Claims are written out as hashes and read back later, so a change
 * to splitting, stemming, stop words or hashing makes stored claims stop matching fresh ones.
 */
#include "core/memory/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "core/proto/text.h"
#include "core/utf8.h"

namespace memory {
namespace {

// Entries are kept without accents ("nao", "voce") because words are folded before they are looked
// up. The array size must equal the number of entries: a larger one would leave empty views at the
// end, and is_stop_word reads the first letter of each entry.
constexpr std::array<std::string_view, 117> kStopWords = {
    "a",     "o",      "as",    "os",     "um",    "uma",   "uns",    "umas",   "de",     "do",    "da",   "dos",
    "das",   "em",     "no",    "na",     "nos",   "nas",   "por",    "pelo",   "pela",   "para",  "pra",  "com",
    "sem",   "e",      "ou",    "que",    "se",    "como",  "mais",   "mas",    "ao",     "aos",   "isso", "isto",
    "esse",  "essa",   "este",  "esta",   "ele",   "ela",   "eles",   "elas",   "eu",     "voce",  "seu",  "sua",
    "meu",   "minha",  "ja",    "nao",    "sim",   "foi",   "ser",    "ter",    "tem",    "sao",   "estao", "ha",
    "quando", "onde",  "entao", "tambem", "so",    "muito", "aqui",   "agora",  "qual",   "quais", "the",  "an",
    "of",    "to",     "in",    "on",     "for",   "with",  "and",    "or",     "is",     "are",   "was",  "were",
    "be",    "it",     "its",   "this",   "that",  "these", "those",  "as",     "at",     "by",    "from", "not",
    "yes",   "do",     "does",  "did",    "have",  "has",   "we",     "you",    "i",      "if",    "then", "can",
    "will",  "would",  "should", "just",  "into",  "only",  "also",   "all",    "any"};

// Accents stay here, unlike in the other lists, because lead_word looks words up after lower(),
// not normalize(). Folded, "é" would become "e", the Portuguese "and", and "dá" would become the
// preposition "da".
constexpr std::array<std::string_view, 74> kDescriptiveVerbs = {
    "é",       "são",     "foi",      "era",     "eram",      "fica",   "ficam",  "quebra",   "quebram", "causa",
    "causam",  "gera",    "geram",    "faz",     "fazem",     "deixa",  "deixam", "leva",     "levam",   "exige",
    "exigem",  "resolve", "resolvem", "falha",   "falham",    "funciona", "funcionam", "trava", "travam", "dá",
    "dão",     "vira",    "viram",    "evita",   "evitam",    "garante", "garantem", "impede", "impedem", "costuma",
    "parece",  "pode",    "podem",    "serve",   "basta",     "ajuda",  "demora", "atrasa",   "corrompe", "derruba",
    "apaga",   "precisa", "tem",      "is",      "are",       "was",    "were",   "breaks",   "causes",  "makes",
    "fails",   "works",   "takes",    "requires", "needs",    "helps",  "prevents", "leads",  "keeps",   "fixes",
    "means",   "can",     "will",     "may"};

// Normalized words that lead_word steps over. "por favor" is covered by its two halves, since the
// words are tested one at a time.
constexpr std::array<std::string_view, 15> kFillers = {"e",     "por",    "now",    "and",    "then",
                                                       "also",  "just",   "favor",  "agora",  "entao",
                                                       "please", "tambem", "sempre", "always", "apenas"};

// Phrases that make a statement a change or a negation, padded.
constexpr std::array<std::string_view, 15> kChangePhrases = {
    " nao ", " nunca ", " never ", " not ", " no longer ", " deixou de ", " stopped ", " isn t ",
    " doesn t ", " don t ", " no more ", " agora ", " now ", " sem ", " without "};

// The 64-bit FNV-1a start value and prime. claim_text writes the resulting hashes out, so other
// constants would orphan stored claims.
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  // The first alphabetic character above ASCII is U+00AA and the first numeric one is U+00B2, so
  // the bounds spare table lookups without changing the answer. The numeric type also covers
  // superscripts and fractions, which keeps "x²" in one piece.
  if (c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  return c >= 0xB2 && u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_upper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_isUUppercase(static_cast<UChar32>(c));
}

bool is_lower_or_digit(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  return u_isULowercase(static_cast<UChar32>(c));
}

bool is_lower(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_isULowercase(static_cast<UChar32>(c));
}

std::string fold_to_text(const std::u32string& chars) {
  std::string out;
  for (char32_t c : chars) utf8::append(out, proto::fold_char(c));
  return out;
}

// One plural or final-e ending off, counted in characters (`length` of
// them), tested on bytes.
void stem(std::string& part, std::size_t length) {
  // The longer ending goes first: "classes" must become "class", not "classe". The endings are
  // ASCII, so cutting bytes never splits a character, while the length is in characters so that
  // accents and other scripts do not make a word look longer.
  if (length >= 6 && part.ends_with("es")) {
    part.resize(part.size() - 2);
  } else if (length >= 5 && part.ends_with("e")) {
    // Losing the final e lets singular and plural meet: "cache" gives "cach", and so does "caches"
    // through the branch above. "file" is too short to lose its e, and "files" loses only its s,
    // so those two meet as well.
    part.pop_back();
  } else if (length >= 5 && part.ends_with("s") && !part.ends_with("ss") && !part.ends_with("us") &&
             !part.ends_with("is")) {
    // The excluded endings keep "class", "status" and "analysis" whole, where the s is no plural.
    part.pop_back();
  }
}

// Splits one identifier at its case boundaries. "HTTPServer" gives "httpserver", "http", "server",
// so it can match text that uses either the whole name or one of its parts.
void emit_piece(const std::u32string& piece, std::vector<std::string>& out) {
  std::vector<std::u32string> parts;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char32_t c = piece[i];
    bool starts = i == 0;
    if (!starts && is_upper(c)) {
      const char32_t p = piece[i - 1];
      const bool next_lower = i + 1 < piece.size() && is_lower(piece[i + 1]);
      // A capital starts a part after a lower-case letter or digit, or when it ends a run of
      // capitals and a lower-case letter follows. In "HTTPServer" the S qualifies by the second
      // rule, while the second T does not.
      starts = is_lower_or_digit(p) || (is_upper(p) && next_lower);
    }
    if (starts) parts.emplace_back();
    // Index 0 always starts a part, so there is a last part to append to.
    parts.back().push_back(c);
  }
  // The joined form goes in only when there was a split; otherwise a plain word would be listed
  // twice. It is neither stemmed nor checked against the stop words.
  if (parts.size() > 1) out.push_back(fold_to_text(piece));
  for (const std::u32string& part : parts) {
    if (part.size() < 2) continue;
    std::string folded = fold_to_text(part);
    // Must come before stemming, since the list holds unstemmed words: "these" would turn into
    // "thes" and slip through.
    if (is_stop_word(folded)) continue;
    stem(folded, utf8::count(folded));
    out.push_back(std::move(folded));
  }
}

bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_alnum(char c) { return ascii_lower(c) || ascii_upper(c) || (c >= '0' && c <= '9'); }

std::string ascii_folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (ascii_upper(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// emit_piece for a piece of ASCII letters and digits, without widening it:
// the same parts, folds, stop words and endings.
void emit_ascii_piece(std::string_view piece, std::vector<std::string>& out) {
  // The same boundary rule as in emit_piece. A change to one must be made in the other, or a word
  // would split differently depending on whether its piece holds a non-ASCII character.
  const auto starts = [&](std::size_t i) {
    if (i == 0) return true;
    if (!ascii_upper(piece[i])) return false;
    const char p = piece[i - 1];
    const bool next_lower = i + 1 < piece.size() && ascii_lower(piece[i + 1]);
    return ascii_lower(p) || (p >= '0' && p <= '9') || (ascii_upper(p) && next_lower);
  };
  // Looks ahead for a first inner boundary, because the joined form has to be pushed before the
  // parts: "getUserName" gives "getusername", "get", "user", "name".
  std::size_t i = 1;
  while (i < piece.size() && !starts(i)) ++i;
  if (i < piece.size()) out.push_back(ascii_folded(piece));
  std::size_t begin = 0;
  // Runs one step past the last character so that the final part is closed by the same code. The
  // size test must stay ahead of starts(), which would read beyond the piece.
  for (std::size_t end = 1; end <= piece.size(); ++end) {
    if (end < piece.size() && !starts(end)) continue;
    if (end - begin >= 2) {
      std::string folded = ascii_folded(piece.substr(begin, end - begin));
      if (!is_stop_word(folded)) {
        stem(folded, folded.size());
        out.push_back(std::move(folded));
      }
    }
    begin = end;
  }
}

// ASCII as proto::fold_char folds it, without the Unicode tables: letters
// lower-cased, digits kept, 0 for what becomes a space.
constexpr std::array<char, 128> kAsciiFolds = [] {
  std::array<char, 128> out{};
  for (int c = 0; c < 128; ++c) {
    if (c >= 'a' && c <= 'z') out[c] = static_cast<char>(c);
    if (c >= '0' && c <= '9') out[c] = static_cast<char>(c);
    if (c >= 'A' && c <= 'Z') out[c] = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}();

std::uint64_t fnv(std::string_view word) {
  std::uint64_t h = kFnvOffset;
  // The loop variable is unsigned so that bytes from 0x80 up are not sign-extended where char is
  // signed, which would change the hash.
  for (unsigned char c : word) h = (h ^ c) * kFnvPrime;
  return h;
}

bool is_alnum(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return u_isalnum(static_cast<UChar32>(c));
}

// `piece` without the characters that are not letters or digits at its ends.
std::string_view strip_non_alnum(std::string_view piece) {
  // Only the ends are stripped: "(don't)," becomes "don't". A piece made of marks alone comes back
  // empty.
  std::size_t start = 0;
  std::size_t end = piece.size();
  while (start < end) {
    const utf8::Decoded d = utf8::decode(piece.substr(start));
    if (is_alnum(d.value)) break;
    start += d.size;
  }
  while (end > start) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to where the last character begins, so
    // it is decoded whole. `back` is below `end` each time, so the loop ends even on ill-formed
    // text.
    std::size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(piece[back]) & 0xC0) == 0x80) --back;
    const utf8::Decoded d = utf8::decode(piece.substr(back, end - back));
    if (is_alnum(d.value)) break;
    end = back;
  }
  return piece.substr(start, end - start);
}

// The pieces are views into `text`, which must outlive them. Blank text gives no pieces.
std::vector<std::string_view> split_spaces(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t at) {
    if (proto::is_space(d.value)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  });
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

}  // namespace

bool is_stop_word(std::string_view word) {
  // Asked for every word of every text compared: the list by first letter
  // (every stop word is a short lower-case ASCII word), then compared.
  static const auto by_letter = [] {
    std::array<std::vector<std::string_view>, 26> lists;
    for (std::string_view w : kStopWords) lists[static_cast<std::size_t>(w[0] - 'a')].push_back(w);
    return lists;
  }();
  // Besides answering early for words that cannot be listed, this keeps the index below within 0
  // to 25.
  if (word.empty() || word[0] < 'a' || word[0] > 'z') return false;
  for (std::string_view w : by_letter[static_cast<std::size_t>(word[0] - 'a')]) {
    if (w == word) return true;
  }
  return false;
}
bool is_descriptive_verb(std::string_view word) { return in(kDescriptiveVerbs, word); }

std::string normalize(std::string_view text) {
  std::string out;
  normalize_into(text, out);
  return out;
}

void normalize_into(std::string_view text, std::string& out) {
  // Written through a pointer into room made first: a folded character
  // never takes more than twice the bytes it was read from (ASCII stays one
  // byte, an ill-formed byte becomes a space, a longer one at most four).
  const std::size_t base = out.size();
  out.resize(base + 2 * text.size());
  // Marks where this call's output begins. Spaces are judged against it, not against what `out`
  // already held, so appended text gets no leading space and earlier content is never trimmed.
  char* const first = out.data() + base;
  char* end = first;
  std::string wide;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      ++at;
      if (const char c = kAsciiFolds[byte]) {
        *end++ = c;
        continue;
      }
    } else {
      const utf8::Decoded d = utf8::decode(text.substr(at));
      at += d.size;
      const char32_t f = proto::fold_char(d.value);
      // A character folded to a space falls through to the shared space handling below, as ASCII
      // separators do.
      if (f != ' ') {
        wide.clear();
        utf8::append(wide, f);
        end = std::copy(wide.begin(), wide.end(), end);
        continue;
      }
    }
    // Writes a space only after a character of this call that is not a space, which merges runs
    // and drops leading ones. "Já, é!" passes through "ja " and "ja e " and ends as "ja e" once
    // the tail is trimmed.
    if (end > first && end[-1] != ' ') *end++ = ' ';
  }
  while (end > first && end[-1] == ' ') --end;
  // Gives back the spare room made at the start; without it `out` would end in unused bytes.
  out.resize(static_cast<std::size_t>(end - out.data()));
}

std::string squash_spaces(std::string_view text) {
  std::string out;
  for (std::string_view piece : split_spaces(text)) {
    if (!out.empty()) out.push_back(' ');
    out.append(piece);
  }
  return out;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  words_into(text, out);
  return out;
}

void words_into(std::string_view text, std::vector<std::string>& out) {
  // Pieces are runs of word characters other than "_". Most are plain
  // ASCII and are split in place; the others are widened to code points.
  std::size_t start = 0;
  // Set as soon as a non-ASCII word character joins the current piece, and cleared by flush for
  // the next one.
  bool wide = false;
  // Emits the piece from `start` up to `end`, or nothing between two neighbouring separators. It
  // does not move `start`; the caller does, since only it knows the separator's size.
  const auto flush = [&](std::size_t end) {
    if (end > start) {
      const std::string_view piece = text.substr(start, end - start);
      if (!wide) {
        emit_ascii_piece(piece, out);
      } else {
        std::u32string chars;
        utf8::for_each(piece, [&](const utf8::Decoded& d, std::size_t) { chars.push_back(d.value); });
        emit_piece(chars, out);
      }
    }
    wide = false;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      // "_" is a separator here, so "max_size" gives "max" and "size" with no joined form; that
      // form comes only from case boundaries.
      if (!ascii_alnum(static_cast<char>(byte))) {
        flush(at);
        start = at + 1;
      }
      ++at;
      continue;
    }
    const utf8::Decoded d = utf8::decode(text.substr(at));
    if (!is_word_char(d.value)) {
      flush(at);
      start = at + d.size;
    } else {
      wide = true;
    }
    at += d.size;
  }
  // The last piece has no separator after it to trigger a flush.
  flush(text.size());
}

std::vector<std::string> word_set(std::string_view text) {
  std::vector<std::string> out;
  words_into(text, out);
  // set_similarity relies on this order and on the repeats being gone.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

float set_similarity(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Two texts without words count as unlike, not equal, and the division below never has a zero
  // divisor.
  if (a.empty() || b.empty()) return 0.0F;
  std::size_t common = 0;
  // Walks both sorted lists together, moving whichever side holds the smaller word, and both on a
  // match. An unsorted list would make it miss common words.
  for (auto x = a.begin(), y = b.begin(); x != a.end() && y != b.end();) {
    const int order = x->compare(*y);
    if (order == 0) ++common;
    if (order <= 0) ++x;
    if (order >= 0) ++y;
  }
  // Common words are taken off once so that the union counts them once: two sets of two words that
  // share one give 1 / 3.
  const std::size_t all = a.size() + b.size() - common;
  return static_cast<float>(common) / static_cast<float>(all);
}

float similarity(std::string_view a, std::string_view b) { return set_similarity(word_set(a), word_set(b)); }

std::vector<std::string_view> clauses(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Ends a clause at `end` and starts the next at `next`, leaving the mark between them out of
  // both. `start` moves even when the clause is blank and dropped.
  auto close = [&](std::size_t end, std::size_t next) {
    const std::string_view clause = text.substr(start, end - start);
    if (!proto::trim(clause).empty()) out.push_back(clause);
    start = next;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const utf8::Decoded d = utf8::decode(text.substr(at));
    const std::size_t after = at + d.size;
    bool cut = d.value == '\n';
    if (!cut && (d.value == '!' || d.value == ',' || d.value == '.' || d.value == ':' || d.value == ';' ||
                 d.value == '?' || d.value == 0x2014)) {
      // Requiring white space or the end keeps marks inside numbers, versions and paths from
      // cutting: "Use v1.2, not v1.1." gives "Use v1.2" and " not v1.1".
      cut = after >= text.size() || proto::is_space(utf8::decode(text.substr(after)).value);
    }
    if (cut) close(at, after);
    at = after;
  }
  close(text.size(), text.size());
  return out;
}

std::string lower(std::string_view text) {
  std::string out;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) {
    char32_t c = d.value;
    if (c >= 'A' && c <= 'Z') {
      c = c - 'A' + 'a';
    } else if (c >= 0x80) {
      // The simple mapping turns one code point into one and keeps accents, so words that
      // normalize() would merge stay apart.
      c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    }
    utf8::append(out, c);
  });
  return out;
}

// Unlike words(), this keeps stop words and endings. Since normalize() leaves single spaces and
// none at the ends, no empty word can appear.
std::vector<std::string> normalized_words(std::string_view text) {
  std::vector<std::string> out;
  const std::string folded = normalize(text);
  std::size_t start = 0;
  while (start < folded.size()) {
    std::size_t end = folded.find(' ', start);
    if (end == std::string::npos) end = folded.size();
    out.emplace_back(folded.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> terms(std::string_view text) {
  std::vector<std::string> out = normalized_words(text);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  // The cut follows the sort, so the eight kept are the first in byte order, not the first in the
  // text.
  if (out.size() > 8) out.resize(8);
  return out;
}

bool imitates_line(std::string_view text) {
  // The middle dot counts only with a space on each side, so a dot inside a word passes.
  return text.find("\u2022") != std::string_view::npos || text.find(" \u00b7 ") != std::string_view::npos;
}

bool is_file_ref(std::string_view text) {
  const std::size_t n = utf8::count(text);
  if (n < 1 || n > 200 || imitates_line(text) || text.find("://") != std::string_view::npos) return false;
  bool control = false;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) {
    // Covers the control characters below the space, line feeds and tabs included, then DEL and
    // the C1 range.
    control = control || d.value < 32 || (d.value >= 127 && d.value <= 159);
  });
  return !control;
}

std::optional<Kind> parse_kind(std::string_view text) {
  // The whole text must be one of the listed forms after folding: "Decisões!" matches "decisoes",
  // while a sentence that merely contains the word does not.
  const std::string word = normalize(text);
  for (std::string_view w : {"fato", "fact", "fatos", "facts"}) {
    if (word == w) return Kind::Fact;
  }
  for (std::string_view w : {"decisao", "decisoes", "decision", "decisions"}) {
    if (word == w) return Kind::Decision;
  }
  for (std::string_view w : {"jeito", "seu jeito", "preference", "preferences", "preferencia", "preferencias"}) {
    if (word == w) return Kind::Preference;
  }
  return std::nullopt;
}

std::string make_id(std::uint32_t n) {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz234567";
  std::string id = "m_";
  // Six groups of 5 bits use 30 of the 32, so numbers that differ only in the top two bits share
  // an id. 0 gives "m_aaaaaa" and 33 gives "m_bbaaaa".
  for (int i = 0; i < 6; ++i) id.push_back(kAlphabet[(n >> (5 * i)) & 31U]);
  return id;
}

std::optional<Lead> lead_word(std::string_view clause) {
  // Pieces without a letter or digit are dropped first, so a lone dash is not taken for the word
  // that follows the lead.
  std::vector<std::string_view> cut;
  for (std::string_view piece : split_spaces(clause)) {
    const std::string_view stripped = strip_non_alnum(piece);
    if (!stripped.empty()) cut.push_back(stripped);
  }
  for (std::size_t i = 0; i < cut.size(); ++i) {
    std::string word = normalize(cut[i]);
    if (in(kFillers, word)) continue;
    Lead lead;
    // A word with an inner mark, such as "re-using", normalizes to two words with a space between
    // them and is not counted as an infinitive.
    lead.infinitive = word.find(' ') == std::string::npos && word.size() >= 5 &&
                      (word.ends_with("ar") || word.ends_with("er") || word.ends_with("ir") || word.ends_with("ing"));
    if (i + 1 < cut.size()) {
      // lower() and not normalize(), so that the verb "dá" is not mistaken for the preposition
      // "da".
      const std::string next = lower(cut[i + 1]);
      for (std::string_view w : {"do", "da", "de", "of", "dos", "das"}) lead.of_follows = lead.of_follows || next == w;
    }
    // Looks through the rest of the clause, not just the next word, but never at the lead itself.
    // "Always running tests is slow" skips "always", leads with "running" and is descriptive
    // through "is".
    for (std::size_t j = i + 1; j < cut.size() && !lead.descriptive; ++j) {
      lead.descriptive = is_descriptive_verb(lower(cut[j]));
    }
    lead.word = std::move(word);
    return lead;
  }
  return std::nullopt;
}

Claim claim(std::string_view text) {
  Claim out;
  for (const std::string& w : words(text)) out.insert(fnv(w));
  // The phrases are sought in the normalized text because words() has already dropped "nao", "not"
  // and "agora" as stop words. The padding lets a phrase match at either end, yet keeps " not "
  // from matching "note".
  const std::string padded = " " + normalize(text) + " ";
  for (std::string_view phrase : kChangePhrases) {
    if (padded.find(phrase) != std::string::npos) {
      out.insert(kNegationMarker);
      break;
    }
  }
  return out;
}

std::string claim_text(const Claim& c) {
  std::string out;
  for (std::uint64_t h : c) {
    // Room for the 16 hexadecimal digits of a 64-bit value and the closing zero.
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(h));
    if (!out.empty()) out.push_back(' ');
    out += buffer;
  }
  return out;
}

Claim parse_claim(std::string_view text) {
  Claim out;
  for (std::string_view token : split_spaces(text)) {
    // std::from_chars does not accept a plus sign, so one leading "+" is taken off here.
    if (token.starts_with('+')) token.remove_prefix(1);
    if (token.empty() || token.size() > 16) continue;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value, 16);
    // The whole token has to be consumed: "12zz" parses up to the z and is skipped, not stored as
    // 0x12.
    if (error == std::errc() && end == token.data() + token.size()) out.insert(value);
  }
  return out;
}

bool same_claim(const Claim& a, const Claim& b) {
  // Most words of a statement and its denial are the same, so similarity alone would join them;
  // this check keeps them apart.
  if (a.count(kNegationMarker) != b.count(kNegationMarker)) return false;
  std::size_t common = 0;
  for (std::uint64_t h : a) common += b.count(h);
  const std::size_t all = a.size() + b.size() - common;
  // Two empty claims are not the same claim.
  if (all == 0) return false;
  // A marker held by both counts as a common member: three words each with two shared give 2 / 4
  // and fail, but 3 / 5 and pass when both are negated.
  return static_cast<float>(common) / static_cast<float>(all) >= 0.6F;
}

bool has_phrase(std::string_view text, const std::vector<std::string_view>& phrases) {
  const std::string padded = " " + normalize(text) + " ";
  for (std::string_view phrase : phrases) {
    // Each phrase gets its own padding here, so callers pass it without outer spaces.
    std::string needle = " ";
    needle.append(phrase).push_back(' ');
    if (padded.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace memory
