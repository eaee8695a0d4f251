/*
 * Copies a tree of interface elements into nested JSON, sharing one node budget across all
 * branches.
 */
#include "desktop-helper/ax_tree.h"

#include <nlohmann/json.hpp>

namespace ax_tree {
namespace {

void node(Source& source, const Ref& element, int depth, int& budget, nlohmann::json& out) {
  // Counted before reading: the 2500th node gets left = 0 and is kept without children.
  const int left = --budget;
  out = nlohmann::json::object();
  source.read(element, out);
  if (depth >= kMaxDepth || left <= 0) return;
  nlohmann::json kids = nlohmann::json::array();
  for (const Ref& child : source.children(element, out)) {
    if (budget <= 0) break;
    nlohmann::json c;
    node(source, child, depth + 1, budget, c);
    kids.push_back(std::move(c));
  }
  if (!kids.empty()) out["c"] = std::move(kids);
}

}  // namespace

void walk(Source& source, const Ref& root, nlohmann::json& out, bool& cut) {
  int budget = kMaxNodes;
  node(source, root, 0, budget, out);
  cut = budget < 1;
}

}  // namespace ax_tree
