#include "core/central/checks.h"

#include <algorithm>
#include <filesystem>

namespace central {

bool snapshots_equal(const FolderSnapshot& a, const FolderSnapshot& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].second != b[i].second) return false;
    if (a[i].first == b[i].first) continue;
    if (std::filesystem::path(a[i].first).lexically_normal() != std::filesystem::path(b[i].first).lexically_normal()) {
      return false;
    }
  }
  return true;
}

void issue_order(std::vector<Issue>& issues) {
  std::stable_sort(issues.begin(), issues.end(), [](const Issue& x, const Issue& y) {
    if (x.severity != y.severity) return x.severity > y.severity;
    return x.key < y.key;
  });
}

}  // namespace central
