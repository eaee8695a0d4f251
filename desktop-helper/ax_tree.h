// desktop-helper/ax_tree.h: the walk that turns a window's accessibility
// elements into the nodes of `window tree`: depth first in the app's own
// order, at most 2500 nodes and 40 levels below the window.
#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ax_tree {

constexpr int kMaxNodes = 2500;
constexpr int kMaxDepth = 40;

using Ref = std::shared_ptr<void>;

// Where the elements come from (the accessibility bus, or a test's own).
class Source {
 public:
  virtual ~Source() = default;
  // The node's keys ("role", "title", "x", ...), without "c".
  virtual void read(const Ref& element, nlohmann::json& node) = 0;
  // The children to walk: the showing rows of lists and tables, else all.
  virtual std::vector<Ref> children(const Ref& element, const nlohmann::json& node) = 0;
};

// The node of `root` and its descendants; `cut` when the budget ran out.
void walk(Source& source, const Ref& root, nlohmann::json& out, bool& cut);

}  // namespace ax_tree
