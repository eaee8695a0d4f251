/*
 * Cuts text into sentences, finds words and markers by their surroundings, tells whether a
 * position in a code line lies inside a literal, and packs an agent's and a user's text into a
 * hashed pair. The text walkers take ASCII bytes directly and decode only what starts at 0x80 or
 * above. No state is shared between calls, and the sentence views point into the caller's text,
 * which must outlive them.
 */
#include "core/memory/utilities.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "core/proto/text.h"
#include "core/utf8.h"

namespace memory {
namespace {

// Tab to carriage return and the space. step_at relies on this for ASCII and on proto::is_space
// for the rest.
constexpr bool is_ascii_space(char32_t c) { return c == ' ' || (c >= 9 && c <= 13); }

// The character that ends just before byte `at`; 0 at the start.
char32_t char_before(std::string_view text, std::size_t at) {
  if (at == 0) return 0;
  // Steps back over continuation bytes to the lead byte, looking at four bytes at most, the
  // longest a UTF-8 character can be.
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return utf8::decode(text.substr(start, at - start)).value;
}

// The character that starts at byte `at`; 0 at the end.
char32_t char_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  return utf8::decode(text.substr(at)).value;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // from 0x80 up would be where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The size of the character at byte `at` and whether it is white space;
// ASCII is told without decoding or asking the Unicode tables.
struct Step {
  std::size_t size;
  bool blank;
};
// Reads the byte at `at` without a check, so `at` must be below the text's size.
Step step_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return {1, is_ascii_space(byte)};
  const utf8::Decoded d = utf8::decode(text.substr(at));
  return {d.size, proto::is_space(d.value)};
}

// proto::trim(), without walking the middle of the text when it ends in
// ASCII.
std::string_view trim_blanks(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const Step step = step_at(text, start);
    if (!step.blank) break;
    start += step.size;
  }
  // Past this line the text holds at least one character that is not blank, so the backward loop
  // stops by itself and the last byte can be read.
  if (start == text.size()) return {};
  std::size_t end = text.size();
  while (end > start && static_cast<unsigned char>(text[end - 1]) < 0x80 && is_ascii_space(text[end - 1])) --end;
  if (static_cast<unsigned char>(text[end - 1]) >= 0x80) {
    // Character edges are only known walking forward.
    end = start;
    // Walks forward over whole characters and leaves `end` just after the last one that is not
    // blank, which also removes trailing non-ASCII spaces.
    for (std::size_t at = start; at < text.size();) {
      const Step step = step_at(text, at);
      at += step.size;
      if (!step.blank) end = at;
    }
  }
  return text.substr(start, end - start);
}

// fnv1a() of `text` with every white space character left out, without
// making that text.
std::uint64_t fnv1a_without_spaces(std::string_view text, std::uint64_t hash) {
  const std::size_t size = text.size();
  const char* const bytes = text.data();
  for (std::size_t at = 0; at < size;) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte < 0x80) {
      // The same step as in fnv1a(), written out for single bytes. The two must stay equal, so
      // that "a b" hashes exactly like "ab".
      if (!is_ascii_space(byte)) hash = (hash ^ byte) * 0x100000001b3ULL;
      ++at;
      continue;
    }
    const Step step = step_at(text, at);
    if (!step.blank) hash = fnv1a(text.substr(at, step.size), hash);
    at += step.size;
  }
  return hash;
}

// Whether one of the 8 bytes at `p` is "\n", ".", "!" or "?" (a byte equal
// to c makes (x ^ c) hold a zero byte, which the usual test finds).
bool holds_sentence_end(const char* p) {
  std::uint64_t x;
  // Copying avoids an unaligned read. The caller must make sure that 8 bytes are readable at `p`.
  std::memcpy(&x, p, 8);
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // Subtracting 1 sets the high bit of a zero byte through the borrow, and ~v rules out bytes that
  // had it set already. A borrow can flag a byte above a true zero, but never without one, so the
  // yes or no is exact.
  const auto zero_byte = [&](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  return (zero_byte(x ^ (kOnes * '\n')) | zero_byte(x ^ (kOnes * '.')) | zero_byte(x ^ (kOnes * '!')) |
          zero_byte(x ^ (kOnes * '?'))) != 0;
}

}  // namespace

// "_" is not a word character here; at_word_edges adds it where identifiers matter.
bool is_word_char(char32_t c) {
  if (c < 0x80) return std::isalnum(static_cast<int>(c)) != 0;
  const auto u = static_cast<UChar32>(c);
  if (c >= 0xAA && u_isUAlphabetic(u)) return true;
  if (c < 0xB2) return false;
  const auto type = static_cast<UCharCategory>(u_charType(u));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::vector<std::string_view> sentence_views(std::string_view text) {
  std::vector<std::string_view> out;
  const auto keep = [&](std::size_t from, std::size_t to) {
    const std::string_view piece = trim_blanks(text.substr(from, to - from));
    if (!piece.empty()) out.push_back(piece);
  };
  // Every mark that ends a sentence is ASCII, and no byte of a multi-byte
  // character (well formed or not) is: the text is walked by bytes, eight
  // at a time while none of them is a mark.
  std::size_t start = 0;
  // After the skip, either one of the next 8 bytes is a mark or fewer than 8 are left, and the
  // byte at `at` is looked at alone. The skip can land exactly on the end, hence the check that
  // follows it.
  for (std::size_t at = 0; at < text.size(); ++at) {
    while (at + 8 <= text.size() && !holds_sentence_end(text.data() + at)) at += 8;
    if (at >= text.size()) break;
    const char c = text[at];
    if (c != '\n' && c != '.' && c != '!' && c != '?') continue;
    if (c == '\n') {
      // A line feed is left out of the sentence, while the other marks stay with the sentence they
      // end.
      keep(start, at);
      start = at + 1;
    } else {
      const std::size_t next = at + 1;
      // A mark counts only before white space or the end: "v1.2" stays whole, and "Wait... ok" is
      // cut after the third dot into "Wait..." and "ok".
      if (next >= text.size() || step_at(text, next).blank) {
        keep(start, next);
        start = next;
      }
    }
  }
  // Keeps a last sentence that has no closing mark.
  if (start < text.size()) keep(start, text.size());
  return out;
}

std::vector<std::string> sentences(std::string_view text) {
  const std::vector<std::string_view> views = sentence_views(text);
  return std::vector<std::string>(views.begin(), views.end());
}

std::optional<Found> find_word(std::string_view text, std::string_view word) {
  // An empty word would be found at the same place again and again, and the loop would never end.
  if (word.empty()) return std::nullopt;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) {
    // A match at the very start is passed over, so a hit always has text before it.
    if (at == 0) continue;
    if (is_word_char(char_before(text, at))) continue;
    const std::size_t end = at + word.size();
    if (end < text.size() && is_word_char(char_at(text, end))) continue;
    return Found{at, word.size()};
  }
  return std::nullopt;
}

// `before` and `after` choose which sides are tested. With "_" counted as part of a word, "max" in
// "max_size" has no edge after it; the start and end of the text are edges.
bool at_word_edges(std::string_view text, std::size_t at, std::size_t size, bool before, bool after) {
  const auto wordy = [](char32_t c) { return c == '_' || is_word_char(c); };
  if (before && at > 0 && at <= text.size() && wordy(char_before(text, at))) return false;
  const std::size_t end = at + size;
  if (after && end < text.size() && wordy(char_at(text, end))) return false;
  return true;
}

bool is_test_path(std::string_view path) {
  const std::string lower = lower_ascii(path);
  const std::size_t slash = lower.rfind('/');
  // The file name patterns are tried on the last path part only, so a folder called "a.test.b"
  // does not make its files tests.
  const std::string_view name = slash == std::string::npos ? std::string_view(lower)
                                                           : std::string_view(lower).substr(slash + 1);
  for (std::string_view part : {".test.", ".spec.", "_test."}) {
    if (name.find(part) != std::string_view::npos) return true;
  }
  // The slashes keep folders that merely end in "tests" out: "contests/a.cpp" is not a match.
  return name.starts_with("test_") || lower.starts_with("tests/") || lower.find("/tests/") != std::string::npos ||
         lower.find("__tests__/") != std::string::npos;
}

std::optional<std::size_t> find_after_blank(std::string_view text, std::string_view needle) {
  if (needle.empty()) return std::nullopt;
  // Moves on by one byte after a rejected match, so overlapping ones are seen too. Looking for "#"
  // in "a# b #c" rejects offset 1, which follows a letter, and returns 5.
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    if (at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t') return at;
  }
  return std::nullopt;
}

// Replays the line up to `at` with a stack of open contexts. In `a${b}c` the b is code, because a
// brace lies on top of the backquote, and the c is inside the literal again.
bool in_literal(std::string_view line, std::size_t at, LiteralRules rules) {
  enum class Context : char { Double, Single, Back, Brace, Regex };
  std::vector<Context> stack;
  bool in_class = false;  // inside [...] of a regular expression
  // Tells a regular expression from a division by what stands before the slash: nothing, an
  // operator or opening mark, or "return" lets one open, as in "x = /b/" but not in "a / b".
  const auto regex_may_open = [&](std::size_t i) {
    std::string_view before = line.substr(0, i);
    while (!before.empty() && (before.back() == ' ' || before.back() == '\t')) before.remove_suffix(1);
    if (before.empty()) return true;
    if (std::string_view("=(,:[!&|?;{").find(before.back()) != std::string_view::npos) return true;
    return before.ends_with("return");
  };
  // The character at `at` is not replayed, so an opening quote counts as outside and its closing
  // quote as inside.
  const std::size_t end = std::min(at, line.size());
  for (std::size_t i = 0; i < end; ++i) {
    const char c = line[i];
    const Context* top = stack.empty() ? nullptr : &stack.back();
    if (!top || *top == Context::Brace) {
      if (c == '"') stack.push_back(Context::Double);
      else if (c == '`') stack.push_back(Context::Back);
      else if (c == '\'' && rules.single_quote) stack.push_back(Context::Single);
      else if (c == '{') stack.push_back(Context::Brace);
      else if (c == '}') {
        // A closing brace with nothing open on this line belongs to an earlier one and is ignored.
        if (top) stack.pop_back();
      } else if (c == '/' && rules.slash && regex_may_open(i)) {
        stack.push_back(Context::Regex);
        in_class = false;
      }
      continue;
    }
    if (*top == Context::Regex) {
      // Skips the escaped character, so "\/" does not close the expression. A slash inside [...]
      // does not close it either.
      if (c == '\\') ++i;
      else if (in_class) in_class = c != ']';
      else if (c == '[') in_class = true;
      else if (c == '/') stack.pop_back();
      continue;
    }
    if (c == '\\') {
      ++i;
    } else if ((c == '"' && *top == Context::Double) || (c == '\'' && *top == Context::Single) ||
               (c == '`' && *top == Context::Back)) {
      stack.pop_back();
    } else if (*top == Context::Back && c == '$' && i + 1 < line.size() && line[i + 1] == '{') {
      stack.push_back(Context::Brace);
      // The brace has been pushed already; reading it again as code would push a second one that
      // its "}" could not balance.
      ++i;
    }
  }
  return !stack.empty() && stack.back() != Context::Brace;
}

AvoidHit avoid_hit(std::string_view file, std::uint32_t start, std::size_t index, std::string_view added,
                   std::string_view snippet) {
  AvoidHit hit;
  hit.file = std::string(file);
  // Trimmed before it is cut, so indentation does not use up the 120.
  hit.quote = proto::truncate(proto::trim(added), 120);
  hit.snippet = std::string(proto::trim(snippet));
  hit.line = start + static_cast<std::uint32_t>(index);
  return hit;
}

// Passing one result in as the next call's `hash` continues it, as if the bytes had been joined;
// make_pair chains its fields this way.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

Pair make_pair(std::string_view file, std::optional<std::uint32_t> line, std::string_view agent,
               std::string_view user, bool said) {
  constexpr std::size_t kBudget = 300;
  constexpr std::size_t kHalf = 150;
  std::string a(agent);
  std::string u(user);
  const std::size_t na = utf8::count(a);
  const std::size_t nu = utf8::count(u);
  // A side of at most 150 characters stays whole and the other gets what is left: 100 and 400 cut
  // the longer with a limit of 200. When both are longer, each is cut with a limit of 150.
  if (na + nu > kBudget) {
    if (na <= kHalf) {
      u = proto::truncate(u, kBudget - na);
    } else if (nu <= kHalf) {
      a = proto::truncate(a, kBudget - nu);
    } else {
      a = proto::truncate(a, kHalf);
      u = proto::truncate(u, kHalf);
    }
  }
  Pair pair;
  pair.file = std::string(file);
  pair.line = line;
  pair.said = said;
  std::uint64_t hash = fnv1a(file);
  hash = fnv1a(std::to_string(line.value_or(0)), hash);
  // Hashed after the cut and without white space, so reflowed text gives the same hash. `said`
  // takes no part in it.
  hash = fnv1a_without_spaces(a, hash);
  hash = fnv1a_without_spaces(u, hash);
  pair.hash = hash;
  pair.agent = std::move(a);
  pair.user = std::move(u);
  return pair;
}

}  // namespace memory
