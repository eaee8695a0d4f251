#include "core/memory/utilities.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>

#include "core/proto/text.h"
#include "core/utf8.h"

namespace memory {
namespace {

bool is_ascii_space(char32_t c) { return c == ' ' || (c >= 9 && c <= 13); }

bool is_blank(char32_t c) { return is_ascii_space(c) || proto::is_space(c); }

// The character that ends just before byte `at`; 0 at the start.
char32_t char_before(std::string_view text, std::size_t at) {
  if (at == 0) return 0;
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
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string without_spaces(std::string_view text) {
  std::string out;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t at) {
    if (!is_blank(d.value)) out.append(text.substr(at, d.size));
  });
  return out;
}

}  // namespace

bool is_word_char(char32_t c) {
  if (c < 0x80) return std::isalnum(static_cast<int>(c)) != 0;
  const auto u = static_cast<UChar32>(c);
  if (c >= 0xAA && u_isUAlphabetic(u)) return true;
  if (c < 0xB2) return false;
  const auto type = static_cast<UCharCategory>(u_charType(u));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::vector<std::string> sentences(std::string_view text) {
  std::vector<std::string> out;
  const auto keep = [&](std::size_t from, std::size_t to) {
    std::string_view piece = proto::trim(text.substr(from, to - from));
    if (!piece.empty()) out.emplace_back(piece);
  };
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const utf8::Decoded d = utf8::decode(text.substr(at));
    const std::size_t next = at + d.size;
    if (d.value == '\n') {
      keep(start, at);
      start = next;
    } else if (d.value == '.' || d.value == '!' || d.value == '?') {
      if (next >= text.size() || is_blank(char_at(text, next))) {
        keep(start, next);
        start = next;
      }
    }
    at = next;
  }
  if (start < text.size()) keep(start, text.size());
  return out;
}

std::optional<Found> find_word(std::string_view text, std::string_view word) {
  if (word.empty()) return std::nullopt;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) {
    if (at == 0) continue;
    if (is_word_char(char_before(text, at))) continue;
    const std::size_t end = at + word.size();
    if (end < text.size() && is_word_char(char_at(text, end))) continue;
    return Found{at, word.size()};
  }
  return std::nullopt;
}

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
  const std::string_view name = slash == std::string::npos ? std::string_view(lower)
                                                           : std::string_view(lower).substr(slash + 1);
  for (std::string_view part : {".test.", ".spec.", "_test."}) {
    if (name.find(part) != std::string_view::npos) return true;
  }
  return name.starts_with("test_") || lower.starts_with("tests/") || lower.find("/tests/") != std::string::npos ||
         lower.find("__tests__/") != std::string::npos;
}

std::optional<std::size_t> find_after_blank(std::string_view text, std::string_view needle) {
  if (needle.empty()) return std::nullopt;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    if (at == 0 || text[at - 1] == ' ' || text[at - 1] == '\t') return at;
  }
  return std::nullopt;
}

bool in_literal(std::string_view line, std::size_t at, LiteralRules rules) {
  enum class Context : char { Double, Single, Back, Brace, Regex };
  std::vector<Context> stack;
  bool in_class = false;  // inside [...] of a regular expression
  const auto regex_may_open = [&](std::size_t i) {
    std::string_view before = line.substr(0, i);
    while (!before.empty() && (before.back() == ' ' || before.back() == '\t')) before.remove_suffix(1);
    if (before.empty()) return true;
    if (std::string_view("=(,:[!&|?;{").find(before.back()) != std::string_view::npos) return true;
    return before.ends_with("return");
  };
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
        if (top) stack.pop_back();
      } else if (c == '/' && rules.slash && regex_may_open(i)) {
        stack.push_back(Context::Regex);
        in_class = false;
      }
      continue;
    }
    if (*top == Context::Regex) {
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
      ++i;
    }
  }
  return !stack.empty() && stack.back() != Context::Brace;
}

AvoidHit avoid_hit(std::string_view file, std::uint32_t start, std::size_t index, std::string_view added,
                   std::string_view snippet) {
  AvoidHit hit;
  hit.file = std::string(file);
  hit.quote = proto::truncate(proto::trim(added), 120);
  hit.snippet = std::string(proto::trim(snippet));
  hit.line = start + static_cast<std::uint32_t>(index);
  return hit;
}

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
  hash = fnv1a(without_spaces(a), hash);
  hash = fnv1a(without_spaces(u), hash);
  pair.hash = hash;
  pair.agent = std::move(a);
  pair.user = std::move(u);
  return pair;
}

}  // namespace memory
