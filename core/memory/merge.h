// core/memory/merge.h: how items enter and leave one project's store. Every
// new item goes through merge(), which folds a repeat into the item already
// known, keeps a forgotten statement from coming back and keeps the store
// within 500 items; the user's edits and forgets live beside it. All work on
// a store the caller holds under the memory cache lock and saves afterwards;
// none locks, blocks or touches a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/proto/memory.h"
#include "core/proto/memory_store.h"
#include "core/proto/requests.h"

namespace memory {

inline constexpr std::size_t kMaxItems = 500;
inline constexpr std::size_t kMaxEvidence = 8;
inline constexpr std::size_t kMaxTombstones = 300;

struct Added {
  std::string id;
};
struct Merged {
  std::string id;
  std::uint32_t seen = 0;
};
struct Refused {};
struct Full {};
using Outcome = std::variant<Added, Merged, Refused, Full>;

// Adds `item` (its id already drawn) to `store`, or merges it into its twin.
// Refused and Full leave the store unchanged.
Outcome merge(Store& store, Memory item);

// Records that an item with `text` was forgotten; the newest 300 are kept.
void add_tombstone(Store& store, std::string_view text);
// Removes the item with `id`, tombstones its text and gives it back.
std::optional<Memory> forget_item(Store& store, std::string_view id);
// Takes a forget back: drops the item's tombstone and appends it, unless an
// item with its id is there already.
void restore_item(Store& store, Memory item);
// Removes every item, tombstoning each; gives how many there were.
std::size_t forget_all_items(Store& store);

// The result of an edit: nothing, the item it removed (for undo), or the
// error to show.
struct EditError {
  std::string text;
};
using EditResult = std::variant<std::monostate, Memory, EditError>;
// Carries out a Change, Confirm, Dispute or Forget edit at `now`; the other
// kinds change nothing here.
EditResult apply_edit(Store& store, const Edit& edit, std::uint64_t now);

// One delivery of `item` at `at` to the session whose id is `session`.
void record_delivery(Memory& item, const std::optional<proto::SessionId>& session, std::uint64_t at);

// Whether the user made the item and it does not wait for review.
bool is_users_own(const Memory& item);

}  // namespace memory
