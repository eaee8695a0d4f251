// cli/daemon/browser/snapshot/refs.h: the numbers behind the "@eN"
// references of an agent's page, and the index of its elements. Both belong
// to a tab's record in the registry and change only under the registry's
// lock, or on a private copy that is written back under it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

namespace snapshot {

// The reference numbers of one tab. Numbers start at 1 and are never handed
// out twice on the tab: a navigation empties both maps but keeps `next`, so
// an old number can never name a node of the new document.
struct RefTable {
  std::unordered_map<std::int64_t, std::uint32_t> by_node;  // backend node id → number
  std::unordered_map<std::uint32_t, std::pair<std::int64_t, std::string>> by_number;  // → (id, label)
  std::uint32_t next = 0;  // the next number to hand out; 0 in a fresh table

  // The node's number, a new one when it has none; its label becomes `label`.
  std::uint32_t assign(std::int64_t node, const std::string& label);
  // Forgets every number of the old document and keeps counting on.
  void forget_document();
};

// What the index keeps of one element: its role, its name (at most 80
// characters) and its state words without " focused".
struct ElementInfo {
  std::string role;
  std::string name;
  std::string states;
  bool operator==(const ElementInfo&) const = default;
};

// The elements of a page an agent can act on, or that announce something,
// by backend node id.
using ElementIndex = std::unordered_map<std::int64_t, ElementInfo>;

}  // namespace snapshot
