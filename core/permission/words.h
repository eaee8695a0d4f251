// core/permission/words.h: the small word tests the describers share: exact
// membership in a name table and substring tests.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string_view>

namespace permission {

using Names = std::initializer_list<std::string_view>;

// `word` equals one of `names`, byte for byte.
inline bool one_of(std::string_view word, Names names) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

// The same over a table. The tables are arrays, not lists: GCC 12 cannot
// build a list at compile time, so each list would be built at the start of
// every voro process and keep a page of it resident.
inline bool one_of(std::string_view word, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

// Some of `parts` occurs in `text`.
inline bool contains_any(std::string_view text, Names parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

}  // namespace permission
