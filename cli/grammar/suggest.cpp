#include "cli/grammar/suggest.h"

#include <algorithm>
#include <utility>

namespace grammar {

double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  if (a.size() == 1 && b.size() == 1) return a == b ? 1.0 : 0.0;
  std::size_t range = std::max(a.size(), b.size()) / 2 - 1;
  std::vector<bool> taken(b.size(), false);
  double matches = 0, transpositions = 0;
  std::size_t last_match = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t lo = i > range ? i - range : 0;
    std::size_t hi = std::min(b.size() - 1, i + range);
    for (std::size_t j = lo; j <= hi; ++j) {
      if (taken[j] || a[i] != b[j]) continue;
      taken[j] = true;
      matches += 1;
      if (j < last_match) transpositions += 1;
      last_match = j;
      break;
    }
  }
  if (matches == 0) return 0.0;
  return (matches / static_cast<double>(a.size()) + matches / static_cast<double>(b.size()) +
          (matches - transpositions) / matches) /
         3.0;
}

std::vector<std::string> similar_names(std::string_view word, const std::vector<std::string>& candidates) {
  std::vector<std::pair<double, std::string>> scored;
  for (const std::string& name : candidates) {
    double score = jaro(word, name);
    if (score > 0.7) scored.emplace_back(score, name);
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& x, const auto& y) { return x.first > y.first; });
  std::vector<std::string> out;
  for (auto& [score, name] : scored) out.push_back(std::move(name));
  return out;
}

}  // namespace grammar
