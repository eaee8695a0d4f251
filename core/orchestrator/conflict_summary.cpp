// The phrase a conflict notice uses for what would collide.
#include <string>
#include <vector>

#include "core/i18n.h"
#include "core/proto/conflicts.h"

namespace intel {

// Turns the three counts into one phrase: each count above zero adds an item, in the order hunks,
// deletions, binaries, and join_and links them. A single deletion or binary loses its "1" when it
// stands alone: one deletion reads "deleted on one side", but beside two hunks "1 deleted on one
// side".
std::string Conflict::summary() const {
  using i18n::translate;
  const auto count = [](std::uint32_t n) { return std::to_string(n); };
  const bool deleted_only = hunks == 0 && binary == 0;
  const bool binary_only = hunks == 0 && deleted == 0;
  std::vector<std::string> items;
  if (hunks == 1) items.push_back(translate("1 hunk"));
  if (hunks > 1) items.push_back(translate("%{n} hunks", {{"n", count(hunks)}}));
  if (deleted == 1) items.push_back(translate(deleted_only ? "deleted on one side" : "1 deleted on one side"));
  if (deleted > 1) items.push_back(translate("%{n} deleted on one side", {{"n", count(deleted)}}));
  if (binary == 1) items.push_back(translate(binary_only ? "binary" : "1 binary"));
  if (binary > 1) items.push_back(translate("%{n} binaries", {{"n", count(binary)}}));
  // With all three counts at zero the notice still gets a phrase.
  if (items.empty()) return translate("1 hunk");
  return i18n::join_and(items);
}

}  // namespace intel
