// cli/grammar/suggest.h: "did you mean" for mistyped subcommands and
// options, by Jaro similarity of the typed word to the known names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace grammar {

// Jaro similarity of two byte strings, from 0 (nothing alike) to 1 (equal).
double jaro(std::string_view a, std::string_view b);

// The candidates more than 0.7 similar to `word`, most similar first.
std::vector<std::string> similar_names(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace grammar
