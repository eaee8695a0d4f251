// Whether a candidate string is a secret value: long enough, without white
// space, with mixed characters or symbols; and not a mask, a reference, a
// host or file name, an algorithm, a version, an address, a variable name,
// a path or a plain word.
#include <algorithm>

#include "core/central/secret_prose.h"
#include "core/central/unicode.h"
#include "core/utf8.h"

namespace secret {
namespace {

using namespace central::uc;

constexpr std::string_view kPasswordSymbols = "!@#$%^&*+=?~|";

bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

bool variable_name(std::string_view v) {
  return contains(v, "_") && ascii_upper(v[0]) &&
         std::all_of(v.begin(), v.end(), [](char c) { return ascii_upper(c) || ascii_digit(c) || c == '_'; });
}

bool email(std::string_view v) {
  const std::size_t at = v.find('@');
  return at != std::string_view::npos && at > 0 && contains(v.substr(at + 1), ".");
}

bool dotted_version(std::string_view v) {
  while (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.remove_prefix(1);
  const std::size_t dot = v.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view second = v.substr(dot + 1, v.find('.', dot + 1) - dot - 1);
  const std::string_view first = v.substr(0, dot);
  return !first.empty() && !second.empty() && only_ascii_digits(first) && only_ascii_digits(second);
}

bool has_white_space(std::string_view v) {
  bool found = false;
  utf8::for_each(v, [&](const utf8::Decoded& d, std::size_t) { found = found || is_space(d.value); });
  return found;
}

// More than two runs of digits and non-digits in one piece, or two with a
// lower-case letter directly before a capital ("abcDef12").
bool mixed(std::string_view v) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t cut = v.find_first_of("-_.:", from);
    const std::string_view piece = v.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from);
    int runs = 0;
    bool camel = false;
    char32_t prev = 0;
    bool prev_digit = false;
    utf8::for_each(piece, [&](const utf8::Decoded& d, std::size_t at) {
      const bool digit = d.value < 0x80 && ascii_digit(static_cast<char>(d.value));
      if (at == 0 || digit != prev_digit) ++runs;
      if (at > 0 && is_lower(prev) && is_upper(d.value)) camel = true;
      prev = d.value;
      prev_digit = digit;
    });
    if (runs > 2 || (runs == 2 && camel)) return true;
    if (cut == std::string_view::npos) return false;
    from = cut + 1;
  }
}

std::string_view core_of(std::string_view text, const ProseToken& token) {
  return text.substr(token.start, token.end - token.start);
}

bool key_word_only(std::string_view core, const ProseToken& token) {
  if (has_ascii_digit(core)) return false;
  return std::any_of(token.parts.begin(), token.parts.end(),
                     [](const std::string& p) { return is_key_phrase_word(p) || is_weak_key_word(p); });
}

}  // namespace

bool has_letter(std::string_view text) {
  bool found = false;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) { found = found || is_alpha(d.value); });
  return found;
}

bool has_ascii_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return ascii_digit(c); });
}

bool only_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return ascii_digit(c); });
}

bool is_file_name(std::string_view v) {
  const std::size_t dot = v.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = v.substr(dot + 1);
  return !ext.empty() && ext.size() <= 5 && ascii_lower(ext[0]) &&
         std::all_of(ext.begin(), ext.end(), [](char c) { return ascii_lower(c) || ascii_digit(c); });
}

bool reads_as_words(std::string_view core) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t cut = core.find_first_of("-.:_", from);
    if (!looks_like_words(core.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from))) {
      return false;
    }
    if (cut == std::string_view::npos) return true;
    from = cut + 1;
  }
}

bool is_assignment(std::string_view core) {
  const std::size_t eq = core.find('=');
  return eq != std::string_view::npos && eq > 0 &&
         std::all_of(core.begin(), core.begin() + static_cast<std::ptrdiff_t>(eq), word_byte);
}

unsigned secret_score(std::string_view v, bool quoted) {
  if (chars(v) < 6) return 0;
  // Only randomness (32 characters at least), a symbol, a digit or quotes
  // can raise a score above 0: a plain word is done here, before the
  // costlier tests that could only say 0 as well.
  if (!quoted && v.size() < 32 && !has_ascii_digit(v) && v.find_first_of(kPasswordSymbols) == std::string_view::npos) {
    return 0;
  }
  if (has_white_space(v)) return 0;
  if (contains(v, kMask) || contains(v, kBullets)) return 0;
  if (is_reference(v) || is_env_lookup(v) || is_host_or_file_name(v) || is_plain_value(v)) return 0;
  if (contains(v, "://") || is_algorithm_name(v)) return 0;
  if (is_high_entropy(v)) return 2;
  if (variable_name(v) || is_file_name(v) || email(v) || dotted_version(v)) return 0;
  if (contains(v, "/") || !has_letter(v)) return 0;
  if (v.find_first_of(kPasswordSymbols) != std::string_view::npos) return 2;
  if (has_ascii_digit(v)) return mixed(v) ? 2 : 1;
  return quoted ? 1 : 0;
}

Judgement judge_value(std::string_view text, const ProseToken& token) {
  const std::string_view core = core_of(text, token);
  const unsigned score = secret_score(core, token.quoted);
  if (score == 0 || is_assignment(core)) return {};
  return {!key_word_only(core, token), score == 2 && !reads_as_words(core)};
}

bool is_stated_value(std::string_view text, const ProseToken& token) { return judge_value(text, token).stated; }

bool is_strong_value(std::string_view text, const ProseToken& token) { return judge_value(text, token).strong; }

}  // namespace secret
