#include "core/spin/lines.h"

#include <array>
#include <climits>
#include <string>

#include "core/central/unicode.h"
#include "core/utf8.h"

namespace spin {
namespace {

namespace uc = central::uc;

struct ErrorWord {
  std::string_view word;
  bool right_boundary;
};

// In the order they are tried. "assert" and "econn" end inside longer words
// on purpose: "AssertionError", "assertEqual", "ECONNREFUSED".
constexpr std::array<ErrorWord, 24> kErrorWords = {{
    {"error", true},     {"errors", true},     {"failed", true},    {"failure", true},
    {"failures", true},  {"cannot", true},     {"can't", true},     {"not found", true},
    {"no such", true},   {"denied", true},     {"refused", true},   {"timed out", true},
    {"timeout", true},   {"time out", true},   {"timedout", true},  {"exception", true},
    {"panicked", true},  {"enoent", true},     {"eaddrinuse", true}, {"traceback", true},
    {"fatal", true},     {"is not a function", true}, {"assert", false}, {"econn", false},
}};

bool ascii_only(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) { out.push_back(d.value); });
  return out;
}

// The boundary rules on characters of the line as given: `at` and `end`
// are the match's first character and the one after it.
template <class Text>
bool word_at(const Text& given, std::size_t at, std::size_t end, bool right_boundary) {
  const auto ch = [&](std::size_t i) { return static_cast<char32_t>(given[i]); };
  const bool left = at == 0 || !uc::is_alnum(ch(at - 1)) || (uc::is_lower(ch(at - 1)) && uc::is_upper(ch(at)));
  const bool right = !right_boundary || end == given.size() || !uc::is_alnum(ch(end));
  return left && right;
}

template <class Text, class Lower>
bool find_word(const Text& given, const Lower& lower, const ErrorWord& w, const Text& needle) {
  for (std::size_t at = lower.find(needle); at != Lower::npos; at = lower.find(needle, at + 1)) {
    if (word_at(given, at, at + needle.size(), w.right_boundary)) return true;
  }
  return false;
}

std::size_t words(std::string_view text) {
  std::size_t count = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t space = uc::space_at(text, at);
    if (space > 0) {
      in_word = false;
      at += space;
      continue;
    }
    if (!in_word) ++count;
    in_word = true;
    ++at;
  }
  return count;
}

std::string_view first_word(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && uc::space_at(text, end) == 0) ++end;
  return text.substr(0, end);
}

std::string_view trim_left(std::string_view text) {
  while (std::size_t n = uc::space_at(text, 0)) text.remove_prefix(n);
  return text;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!uc::ascii_digit(c)) return false;
  }
  return true;
}

// An optional sign and digits that fit a signed 32-bit integer.
bool whole_number(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  if (!all_digits(text)) return false;
  long long value = 0;
  for (const char c : text) {
    value = value * 10 + (c - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) return false;
  }
  return value <= static_cast<long long>(INT_MAX) + (negative ? 1 : 0);
}

// A code frame's gutter: "> 12 | const x = 1", "  3 | }".
bool code_frame(std::string_view line) {
  while (line.starts_with('>')) line.remove_prefix(1);
  const std::size_t bar = line.find('|');
  if (bar == std::string_view::npos) return false;
  const std::string_view gutter = line.substr(0, bar);
  return gutter.ends_with(' ') && all_digits(uc::trim(gutter));
}

bool decoration(std::string_view line) {
  // Most lines tell at their first character.
  if (!line.empty() && static_cast<unsigned char>(line[0]) < 0x80 &&
      std::string_view(" *-=^_|~").find(line[0]) == std::string_view::npos) {
    return false;
  }
  bool all = true;
  utf8::for_each(line, [&](const utf8::Decoded& d, std::size_t) {
    constexpr std::u32string_view kDecoration = U" *-=^_|~\u23AF\u2500\u2501";
    all = all && kDecoration.find(d.value) != std::u32string_view::npos;
  });
  return all;
}

// For some occurrence of `word` in `lower`, a number comes right before it.
bool count_before(std::string_view lower, std::string_view word) {
  for (std::size_t at = lower.find(word); at != std::string_view::npos; at = lower.find(word, at + 1)) {
    const std::string_view before = uc::trim(lower.substr(0, at));
    if (!before.empty() && uc::ascii_digit(before.back())) return true;
  }
  return false;
}

// `line` without white space and "=" at either end ("==== 2 failed ====").
std::string_view strip_rule(std::string_view line) {
  for (std::string_view before; before != line;) {
    before = line;
    line = uc::trim(line);
    while (line.starts_with('=')) line.remove_prefix(1);
    while (line.ends_with('=')) line.remove_suffix(1);
  }
  return line;
}

// One pair of letters out of each error word, lower case. A line of ASCII
// without any of them holds no error word: most lines of a busy log go here,
// in one pass and without a lower-cased copy.
struct ErrorPairs {
  bool pair[26][26] = {};
  ErrorPairs() {
    for (std::string_view p : {"er", "fa", "ca", "no", "de", "re", "ti", "ex", "pa", "ea", "tr", "as", "ec"}) {
      pair[p[0] - 'a'][p[1] - 'a'] = true;
    }
  }
};

bool may_hold_error_word(std::string_view ascii) {
  static const ErrorPairs pairs;
  int before = -1;  // the letter before, 0 to 25
  for (const char c : ascii) {
    const int letter = uc::ascii_upper(c) ? c - 'A' : uc::ascii_lower(c) ? c - 'a' : -1;
    if (before >= 0 && letter >= 0 && pairs.pair[before][letter]) return true;
    before = letter;
  }
  return false;
}

}  // namespace

bool has_error_word(std::string_view line) {
  if (ascii_only(line)) {
    if (!may_hold_error_word(line)) return false;
    // Lower-casing ASCII keeps every character in place: the boundary rules
    // apply as they are.
    const std::string lower = uc::ascii_lower(line);
    for (const ErrorWord& w : kErrorWords) {
      if (find_word(line, lower, w, w.word)) return true;
    }
    return false;
  }
  const std::u32string given = decode(line);
  const std::string lower_text = uc::lower(line);
  const std::u32string lower = decode(lower_text);
  if (given.size() != lower.size()) {
    // Characters moved ("İ" lower-cases to two): positions no longer line up
    // with the given line, so no boundary can be checked.
    for (const ErrorWord& w : kErrorWords) {
      if (lower_text.find(w.word) != std::string::npos) return true;
    }
    return false;
  }
  for (const ErrorWord& w : kErrorWords) {
    if (find_word(given, lower, w, decode(w.word))) return true;
  }
  return false;
}

bool says_no_errors(std::string_view line) {
  // Full lower-casing maps ASCII as ASCII lower-casing does, only slower.
  const std::string lower = ascii_only(line) ? uc::ascii_lower(line) : uc::lower(line);
  for (std::size_t at = lower.find("0 "); at != std::string::npos; at = lower.find("0 ", at + 1)) {
    if (at > 0 && (uc::ascii_digit(lower[at - 1]) || lower[at - 1] == '.')) continue;
    const std::string_view after = std::string_view(lower).substr(at + 2);
    for (std::string_view word : {"error", "fail", "problem", "issue"}) {
      if (after.starts_with(word)) return true;
    }
  }
  for (std::string_view phrase : {"no error", "no issues", "without error", "error-free", "errors: 0"}) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

bool error_excerpt(std::string_view line) {
  const auto starts = [&](std::string_view prefix) { return line.starts_with(prefix); };
  const auto has = [&](std::string_view part) { return line.find(part) != std::string_view::npos; };
  if (starts("npm ERR!") || has("ELIFECYCLE") || starts("Command failed") || starts("Process exited with code") ||
      starts("at ") || starts("Snapshots:") || starts("Ran all test suites") ||
      starts("note: run with `RUST_BACKTRACE=") || starts("Script failed") || starts("Script completed") ||
      starts("Wall time") || starts("During handling of the above exception") ||
      starts("The above exception was the direct cause")) {
    return true;
  }
  for (std::string_view whole : {"Traceback (most recent call last):", "stderr:", "failures:",
                                 "\u25CF Test suite failed to run", "Script error:", "Output:"}) {
    if (line == whole) return true;
  }
  const std::string_view head = line.substr(0, 64);
  const std::string lower = ascii_only(head) ? uc::ascii_lower(head) : uc::lower(head);
  for (std::string_view prefix :
       {"npm error", "error command failed with exit code", "error: process didn't exit successfully",
        "error: could not compile", "error: test failed, to rerun"}) {
    if (std::string_view(lower).starts_with(prefix)) return true;
  }
  if (starts("make") && has(": ***")) {
    const std::string_view before = line.substr(0, line.find(':'));
    if (before == "make" || before.starts_with("make[")) return true;
  }
  if (starts("Exit code ") && whole_number(uc::trim(line.substr(10)))) return true;
  if (starts("Node.js v") && line.size() > 9 && uc::ascii_digit(line[9])) return true;
  if (starts("==") && line.ends_with("==") && !is_tally_line(line)) return true;
  const std::string_view first = first_word(line);
  if ((first == "ok" || first == "FAIL" || first == "PASS") && !has(" > ") &&
      (words(line) < 4 || line.ends_with("failed]"))) {
    return true;
  }
  if (starts("Time:")) {
    const std::string_view rest = trim_left(line.substr(5));
    if (!rest.empty() && uc::ascii_digit(rest[0])) return true;
  }
  if (code_frame(line) || decoration(line)) return true;
  return starts("\u2026") && line.ends_with("\u2026");
}

bool is_tally_line(std::string_view line) {
  const std::string_view t = strip_rule(line);
  for (std::string_view word : {"Test Suites", "Tests", "Test Files"}) {
    if (!t.starts_with(word)) continue;
    const std::string_view rest = trim_left(t.substr(word.size()));
    if (!rest.empty() && (uc::ascii_digit(rest[0]) || rest[0] == ':')) return true;
  }
  // Most lines are no tally: lower-case only what a rule needs. Only "t"
  // and "T" lower-case to "t"; the 12 characters of "test result:" come
  // from at most 12 of the line, 48 bytes.
  if ((t.starts_with('t') || t.starts_with('T')) &&
      std::string_view(uc::lower(t.substr(0, 48))).starts_with("test result:")) {
    return true;
  }
  const bool rule = uc::trim(line).starts_with("==");
  const bool count = !t.empty() && uc::ascii_digit(t[0]);
  if (!rule && !count) return false;
  const std::string l = uc::lower(t);
  if (rule && (count_before(l, "failed") || count_before(l, "passed") || count_before(l, "error"))) return true;
  return count && (count_before(l, "passing") || count_before(l, "failing")) && words(t) < 4;
}

}  // namespace spin
