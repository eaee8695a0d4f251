// core/flow/match.h: finding a flow step's element again on a page that may
// have changed since the recording. The page's elements come as (role,
// name) candidates; the answer is the exact one, the only similar one, an
// ambiguity, or nothing. It never chooses among several similar elements.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/flow/action.h"

namespace flows {

struct Candidate {
  std::string role;
  std::string name;
};

struct TargetMatch {
  enum class Kind { Exact, Similar, Ambiguous, Missing };
  Kind kind = Kind::Missing;
  std::size_t value = 0;  // Exact and Similar: the index; Ambiguous: how many
  bool operator==(const TargetMatch&) const = default;
};

// Accents and case folded, what is neither letter nor digit a blank, runs
// of blanks one, none at either end.
std::string normalize_name(std::string_view name);

// 1 activated by clicking, 2 text entry, 3 toggles, 0 any other role.
int role_family(std::string_view role);
bool roles_compatible(std::string_view a, std::string_view b);

TargetMatch match_target(const flow::Target& target, const std::vector<Candidate>& candidates);

// The target in words for answers: button “Save”, field “Email”; the kind
// word in the user's language.
std::string describe_target(const flow::Target& target);

}  // namespace flows
