// core/memory/utilities.h: small text functions the memory checks share:
// sentences, whole-word search, test files, whether a spot of a code line is
// inside a literal, and the two small records the checks produce (the hit of
// an avoid snippet, the correction pair). Pure, total, safe from any thread;
// every position they give falls on a character boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/memory_queue.h"

namespace memory {

// A letter or digit in the sense of the memory checks: ASCII letters and
// digits, Unicode alphabetic characters from U+00AA and numeric ones from
// U+00B2. "_" is not one.
bool is_word_char(char32_t c);

// The sentences of `text`: a sentence ends after ".", "!" or "?" followed by
// white space or the end, and before a line feed. Trimmed; blanks dropped.
std::vector<std::string> sentences(std::string_view text);
// sentences() as slices of `text`.
std::vector<std::string_view> sentence_views(std::string_view text);

// A byte range of a text.
struct Found {
  std::size_t at = 0;
  std::size_t size = 0;
  bool operator==(const Found&) const = default;
};

// The first occurrence of `word` that is a whole word: not at byte 0, no
// word character just before it or just after it.
std::optional<Found> find_word(std::string_view text, std::string_view word);

// Whether the match [at, at + size) stands on word edges: with `before`, the
// character before it (if any) is neither a word character nor "_"; with
// `after`, likewise the character after it.
bool at_word_edges(std::string_view text, std::size_t at, std::size_t size, bool before, bool after);

// Whether a path names a test file (".test.", ".spec.", "_test.", "test_",
// a tests/ or __tests__/ folder), ignoring case.
bool is_test_path(std::string_view path);

// The first occurrence of `needle` at the start of `text` or after a space
// or a tab.
std::optional<std::size_t> find_after_blank(std::string_view text, std::string_view needle);

// Which quotes open strings in a code line and whether "/" may open a
// regular expression.
struct LiteralRules {
  bool single_quote = true;
  bool slash = true;
};
// Whether byte `at` of a code line lies inside a string, template text or
// regular-expression literal (not inside a "${...}" placeholder).
bool in_literal(std::string_view line, std::size_t at, LiteralRules rules);

// An added line that holds an avoided snippet as code.
struct AvoidHit {
  std::string file;
  std::string quote;    // the line, trimmed, at most 120 characters
  std::string snippet;  // the avoid entry, trimmed
  std::uint32_t line = 0;
  bool operator==(const AvoidHit&) const = default;
};
AvoidHit avoid_hit(std::string_view file, std::uint32_t start, std::size_t index, std::string_view added,
                   std::string_view snippet);

// A correction pair as its producers hand it to the learner: both texts cut
// to share 300 characters, and its hash (FNV-1a of the file, the line and
// both texts without white space). No session, no turn, `at` 0.
Pair make_pair(std::string_view file, std::optional<std::uint32_t> line, std::string_view agent,
               std::string_view user, bool said);

// The 64-bit FNV-1a hash of `bytes`, continuing from `hash`.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325ULL);

}  // namespace memory
