/*
 * Finds the page element that a recorded target means, even when its name or role has shifted a
 * little. match_target looks for an identical role and name first, then compares folded names in
 * passes that go from strict to loose, and the first pass with a hit decides. role_family says
 * which roles may stand in for one another, and describe_target words a target for the user.
 */
#include "core/flow/match.h"

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <utility>

#include "core/i18n.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace flows {
namespace {

// The words are views into text, so the string behind it must outlive the set. Runs of spaces give
// no empty word.
std::set<std::string_view> words_of(std::string_view text) {
  std::set<std::string_view> words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.insert(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

}  // namespace

std::string normalize_name(std::string_view name) {
  const proto::Folded folded = proto::fold_str(name);
  std::string out;
  for (char32_t c : folded.text) utf8::append(out, c);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The numbers serve only to group roles. 0 means no family, and such a role is compatible with
// itself alone.
int role_family(std::string_view role) {
  static constexpr std::array<std::pair<std::string_view, int>, 13> kFamilies = {{
      {"button", 1}, {"link", 1}, {"menuitem", 1}, {"tab", 1},
      {"textbox", 2}, {"combobox", 2}, {"searchbox", 2}, {"spinbutton", 2},
      {"checkbox", 3}, {"radio", 3}, {"switch", 3}, {"menuitemradio", 3}, {"menuitemcheckbox", 3},
  }};
  for (const auto& [name, family] : kFamilies) {
    if (name == role) return family;
  }
  return 0;
}

bool roles_compatible(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const int family = role_family(a);
  return family != 0 && family == role_family(b);
}

TargetMatch match_target(const flow::Target& target, const std::vector<Candidate>& candidates) {
  using Kind = TargetMatch::Kind;
  // Raw names are compared here, and the first of several identical candidates wins without being
  // called ambiguous.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].role == target.role && candidates[i].name == target.name) return {Kind::Exact, i};
  }
  const std::string n = normalize_name(target.name);
  // Without this, the passes would match a nameless target with every nameless candidate of its
  // role.
  if (n.empty()) return {};
  std::vector<std::string> m;
  m.reserve(candidates.size());
  for (const Candidate& c : candidates) m.push_back(normalize_name(c.name));
  const std::set<std::string_view> target_words = words_of(n);
  const std::vector<std::function<bool(std::size_t)>> passes = {
      [&](std::size_t i) { return candidates[i].role == target.role && m[i] == n; },
      [&](std::size_t i) { return roles_compatible(candidates[i].role, target.role) && m[i] == n; },
      [&](std::size_t i) {
        // The minimum of 3 bytes keeps a short name such as "ok" from matching inside "book".
        return roles_compatible(candidates[i].role, target.role) && m[i].size() >= 3 && n.size() >= 3 &&
               (m[i].find(n) != std::string::npos || n.find(m[i]) != std::string::npos);
      },
      [&](std::size_t i) {
        if (!roles_compatible(candidates[i].role, target.role)) return false;
        std::size_t common = 0;
        for (std::string_view w : words_of(m[i])) common += target_words.count(w);
        // At least half of the target's words must occur in the candidate: of three words, one
        // gives 2 < 3 and fails, two give 4 >= 3 and pass. Extra words in the candidate do not
        // count against it.
        return common >= 1 && 2 * common >= target_words.size();
      },
  };
  for (const auto& pass : passes) {
    std::vector<std::size_t> passed;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (pass(i)) passed.push_back(i);
    }
    if (passed.size() == 1) return {Kind::Similar, passed.front()};
    // Here the second member is the number of hits, not an index, so callers must check the kind
    // first. A tie also ends the search, since a looser pass could not settle it.
    if (passed.size() > 1) return {Kind::Ambiguous, passed.size()};
  }
  return {};
}

std::string describe_target(const flow::Target& target) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 12> kWords = {{
      {"tab", "tab"}, {"link", "link"}, {"radio", "option"}, {"button", "button"}, {"switch", "checkbox"},
      {"checkbox", "checkbox"}, {"textbox", "field"}, {"searchbox", "field"}, {"spinbutton", "field"},
      {"listbox", "list"}, {"combobox", "list"}, {"menuitem", "item"},
  }};
  // A role missing from the table is shown under its own name, untranslated.
  std::string word = target.role;
  for (const auto& [role, english] : kWords) {
    if (role == target.role) word = i18n::translate(english);
  }
  return word + " \u201c" + target.name + "\u201d";
}

}  // namespace flows
