/*
 * Cuts texts into line views and builds on them: one path puts a list item under a heading and
 * rebuilds the document, another reduces two texts to sets of normalized lines and compares the
 * sets. The views point into the caller's text, so that text must outlive them. The remaining
 * functions stand alone and work on a path, on characters or on the spelling of a number.
 */
#include "core/central/text.h"

#include <algorithm>

#include "core/central/unicode.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace text {
namespace {

using central::uc::trim;

// Relies on trim returning a view into s: the distance between the two starts plus the trimmed
// length is where s is cut, so leading white space stays.
std::string_view trim_end(std::string_view s) {
  const std::string_view t = trim(s);
  return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

}  // namespace

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t p = 0;
  while (p < text.size()) {
    const std::size_t nl = text.find('\n', p);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(p));
      break;
    }
    std::size_t end = nl;
    // On an empty line text[end - 1] would be the previous line's break or, at p = 0, lie before
    // the text.
    if (end > p && text[end - 1] == '\r') --end;
    out.push_back(text.substr(p, end - p));
    p = nl + 1;
  }
  return out;
}

std::string add_to_section(std::string_view document, std::string_view section, std::string_view item) {
  const std::string heading = "## " + std::string(trim(section));
  const std::string item_line = "- " + std::string(trim(item));
  std::vector<std::string_view> ls = lines(document);
  std::size_t h = 0;
  while (h < ls.size() && trim_end(ls[h]) != heading) ++h;
  if (h == ls.size()) {
    std::string out(trim_end(document));
    if (!out.empty()) out += "\n\n";
    return out + heading + "\n\n" + item_line + "\n";
  }
  std::size_t end = h + 1;
  while (end < ls.size() && !ls[end].starts_with("# ") && !ls[end].starts_with("## ")) ++end;
  for (std::size_t i = h + 1; i < end; ++i) {
    if (trim(ls[i]) == item_line) return std::string(document);
  }
  // Steps back over trailing blank lines so they stay below the new item: "## A", "", "## B"
  // becomes "## A", "", "- x", "", "## B".
  std::size_t last = end;
  while (last > h + 1 && trim(ls[last - 1]).empty()) --last;
  std::vector<std::string_view> out_lines(ls.begin(), ls.begin() + static_cast<std::ptrdiff_t>(last));
  if (last == h + 1) out_lines.push_back("");
  out_lines.push_back(item_line);
  out_lines.insert(out_lines.end(), ls.begin() + static_cast<std::ptrdiff_t>(last), ls.end());
  std::string out;
  for (const auto& l : out_lines) {
    out.append(l);
    out += '\n';
  }
  return out;
}

std::set<std::string> line_set(std::string_view text) {
  std::set<std::string> out;
  for (const auto& line : lines(text)) {
    std::string_view t = trim(line);
    while (!t.empty() && std::string_view(" #*->").find(t.front()) != std::string_view::npos) t.remove_prefix(1);
    std::string norm;
    // Counted after lowering, since one character can lower to several. "- Use Tabs" becomes
    // "usetabs", 7 characters, and is dropped; "## Use spaces" is kept as "usespaces".
    std::size_t chars = 0;
    utf8::for_each(t, [&](const utf8::Decoded& d, std::size_t) {
      if (central::uc::is_space(d.value)) return;
      const std::size_t before = norm.size();
      central::uc::append_lower(norm, d.value);
      chars += central::uc::chars(std::string_view(norm).substr(before));
    });
    if (chars > 7) out.insert(std::move(norm));
  }
  return out;
}

float similarity(std::string_view a, std::string_view b) {
  const std::set<std::string> x = line_set(a);
  const std::set<std::string> y = line_set(b);
  // Two empty sets would divide 0 by 0 below. Sets of 3 and 2 lines with 1 in common give 1 / (3 +
  // 2 - 1) = 0.25.
  if (x.empty() && y.empty()) return 1.0f;
  std::size_t both = 0;
  for (const auto& l : x) both += y.count(l);
  const std::size_t either = x.size() + y.size() - both;
  return static_cast<float>(both) / static_cast<float>(either);
}

std::filesystem::path app_bundle(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  for (;;) {
    if (p.filename().extension() == ".app") return p;
    const std::filesystem::path parent = p.parent_path();
    // A root is its own parent and a bare relative name has an empty one; both end the climb with
    // the path as given.
    if (parent == p || parent.empty()) return path;
    p = parent;
  }
}

std::string dash_non_alnum(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) {
    // The range test must come before the cast, which would cut U+0141 down to "A".
    out += d.value < 0x80 && central::uc::ascii_alnum(static_cast<char>(d.value)) ? static_cast<char>(d.value) : '-';
  });
  return out;
}

std::string_view skip_chars(std::string_view text, std::size_t n) {
  return text.substr(utf8::prefix(text, n).size());
}

bool is_decimal_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::string rest = central::uc::ascii_lower(s.substr(i));
  if (rest == "inf" || rest == "infinity" || rest == "nan") return true;
  // Counts both sides of the point, so "5." and ".5" pass while "." and a lone sign fail.
  std::size_t digits = 0;
  while (i < s.size() && central::uc::ascii_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && central::uc::ascii_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && central::uc::ascii_digit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

}  // namespace text
