// core/device/tree/text.h: a reading as the text agents read: one line per
// element with its reference, the snapshot within its byte budget, the list
// of what changed between two readings, and the fence that marks it all as
// data from outside.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/device/tree/tree.h"

namespace tree {

struct SnapshotOptions {
  std::optional<std::uint32_t> scope;  // an element number: only what lies inside it
  std::optional<std::string> find;     // only what contains this
  bool all = false;                    // also what is off screen
};

inline constexpr std::size_t kSnapshotBudget = 1552;
inline constexpr std::size_t kSnapshotBudgetAll = 5952;
inline constexpr std::size_t kCellsPerArea = 6;
inline constexpr std::size_t kChangeLines = 12;
inline constexpr std::size_t kChangeBytes = 600;

// '@d4 button "Sign in"', '@d5 password field "Password" empty', ...
std::string element_line(const UiElement& element, std::string_view reference);
std::vector<std::string> snapshot_lines(const UiTree& tree, RefMap& refs, const SnapshotOptions& options);
std::vector<std::string> changes(const UiTree& old_tree, const UiTree& new_tree, RefMap& refs);
// The lines fenced between "⟦app TAG⟧" and "⟦end TAG⟧", after `intro`.
std::string join_lines(std::string_view intro, std::string_view tag, const std::vector<std::string>& lines);

}  // namespace tree
