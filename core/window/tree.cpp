/*
 * Reads the text an agent gives for a target into a ref, an id, a point or visible text. refers_to
 * tries these forms in that order, and visible text takes whatever the others leave. Only blank
 * input and a malformed ref are errors. The number parsers accept a string only when all of it
 * fits.
 */
#include "core/window/tree.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>

#include "core/proto/text.h"

namespace tree {
namespace {

using proto::trim;

// Moves `at` past the digits and tells whether there was at least one, so the caller continues
// from the same position.
bool digits(std::string_view s, std::size_t& at) {
  const std::size_t from = at;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
  return at > from;
}

std::optional<std::uint32_t> ref_number(std::string_view rest) {
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value can't overflow however long the input:
    // 4294967295 passes, 4294967296 gives none.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<float> decimal_float(std::string_view text) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  const std::size_t number = at;
  const bool whole = digits(text, at);
  bool fraction = false;
  if (at < text.size() && text[at] == '.') {
    ++at;
    fraction = digits(text, at);
  }
  // Digits on one side of the point are enough: "5." and ".5" pass, "." does not. Checking the
  // form by hand also keeps out "inf" and "nan", which from_chars would accept.
  if (!whole && !fraction) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (!digits(text, at)) return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // from_chars takes no "+"; the sign is put back by hand.
  const bool negative = number > 0 && text[0] == '-';
  float value = 0;
  auto [end, ec] = std::from_chars(text.data() + number, text.data() + text.size(), value);
  // A value outside float's range, such as "1e99", gives none instead of infinity.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

Result<Target> refers_to(std::string_view text, char letter) {
  const std::string_view t = trim(text);
  const std::string l(1, letter);
  if (t.empty()) return Error("empty target: use @" + l + "N, visible text, id:xyz or x,y in points");
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (t.size() >= 2 && t[0] == '@' && (t[1] == letter || t[1] == upper)) {
    std::optional<std::uint32_t> n = ref_number(t.substr(2));
    // Once "@" and the letter match, a bad number is an error and not visible text, so "@w3x" is
    // reported instead of searched for.
    if (!n) return Error(std::string(t) + " is not a ref; use @" + l + "N from a snapshot");
    return Target(Ref{*n});
  }
  // Tested before the comma, so an id such as "id:a,b" stays whole.
  if (t.starts_with("id:")) return Target(Id{std::string(trim(t.substr(3)))});
  if (const std::size_t comma = t.find(','); comma != std::string_view::npos) {
    std::optional<float> x = decimal_float(trim(t.substr(0, comma)));
    std::optional<float> y = decimal_float(trim(t.substr(comma + 1)));
    // Unless both halves are numbers the text falls through: "Save, then quit" and "1,2,3" become
    // visible text.
    if (x && y) return Target(Point{*x, *y});
  }
  // Quotes force visible text: with them "10,20" fails as a point and is searched for as 10,20.
  std::string_view unquoted = t;
  while (!unquoted.empty() && unquoted.front() == '"') unquoted.remove_prefix(1);
  while (!unquoted.empty() && unquoted.back() == '"') unquoted.remove_suffix(1);
  return Target(Text{std::string(unquoted)});
}

}  // namespace tree
