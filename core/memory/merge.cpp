/*
 * Changes a store of memories in place: it folds a new item into a similar one or adds it, applies
 * the user's edits, and records deliveries. Forgetting an item leaves a tombstone, a text form of
 * its claim, which makes a later merge refuse the same claim unless it is the user's own. Delivery
 * counts feed back too, since an item that has been delivered is not dropped to make room. No lock
 * is taken here, so callers must not change one store from two threads at once.
 */
#include "core/memory/merge.h"

#include <algorithm>
#include <utility>

#include "core/i18n.h"
#include "core/memory/text.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace memory {
namespace {

// Superseded and stale items fail this test, so they neither absorb a new item nor get superseded
// again by a confirmation.
bool mergeable(const Status& status) { return status.is<Status::Active>() || status.is<Status::Pending>(); }

// Returns end() when no item has the id. The iterator must not be used after an insertion into or
// removal from `items`.
std::vector<Memory>::iterator find_item(Store& store, std::string_view id) {
  return std::find_if(store.items.begin(), store.items.end(), [&](const Memory& m) { return m.id == id; });
}

// The earliest-made item that `pick` accepts; the first such on a tie.
std::vector<Memory>::iterator earliest(Store& store, bool (*pick)(const Memory&)) {
  auto best = store.items.end();
  for (auto it = store.items.begin(); it != store.items.end(); ++it) {
    if (pick(*it) && (best == store.items.end() || it->origin.at < best->origin.at)) best = it;
  }
  return best;
}

// Drops at most one item that was never delivered: first the earliest superseded or stale one,
// then the earliest unconfirmed fact not made by the user. Current decisions and preferences are
// never chosen. False means nothing was removed.
bool makes_room(Store& store) {
  auto drop = earliest(store, [](const Memory& m) {
    return (m.status.is<Status::Superseded>() || m.status.is<Status::Stale>()) && m.reach.deliveries == 0;
  });
  if (drop == store.items.end()) {
    drop = earliest(store, [](const Memory& m) {
      return m.kind == Kind::Fact && !m.origin.by.is<Author::You>() && !m.confirmed && m.reach.deliveries == 0;
    });
  }
  if (drop == store.items.end()) return false;
  store.items.erase(drop);
  return true;
}

// Keeps the order given and counts only accepted entries towards `max`, so rejected ones use up no
// slot. With `file_refs` the length limits are ignored. With limits 3 and 40, " ab " is dropped
// because it has two characters once trimmed.
std::vector<std::string> valid_entries(const std::vector<std::string>& given, std::size_t max, std::size_t min_chars,
                                       std::size_t max_chars, bool file_refs) {
  std::vector<std::string> out;
  for (const std::string& entry : given) {
    if (out.size() >= max) break;
    const std::string_view trimmed = proto::trim(entry);
    const std::size_t n = utf8::count(trimmed);
    if (file_refs ? !is_file_ref(trimmed) : (n < min_chars || n > max_chars)) continue;
    out.emplace_back(trimmed);
  }
  return out;
}

}  // namespace

// A pending item does not count even when its author is the user, so it can neither confirm a twin
// nor lift a tombstone.
bool is_users_own(const Memory& item) {
  return item.origin.by.is<Author::You>() && !item.status.is<Status::Pending>();
}

// The order matters: a twin is looked for first, then tombstones, then room, so a repeat of a live
// item is merged even when the store is full.
Outcome merge(Store& store, Memory item) {
  const bool own = is_users_own(item);
  const std::vector<std::string> said_words = word_set(item.text);
  for (Memory& twin : store.items) {
    // The first match in store order wins, not the closest one. A similarity of exactly 0.6 is
    // enough, but the kind must be equal.
    if (twin.kind != item.kind || !mergeable(twin.status) || set_similarity(word_set(twin.text), said_words) < 0.6F) {
      continue;
    }
    // The twin keeps its own id and text; the new item contributes only its evidence. That goes to
    // the front, so the resize discards from the far end of the list.
    twin.seen += 1;
    twin.evidence.insert(twin.evidence.begin(),
                         Evidence{item.origin.session, item.origin.turn, item.origin.at, item.origin.quote});
    if (twin.evidence.size() > kMaxEvidence) twin.evidence.resize(kMaxEvidence);
    if (own) {
      twin.confirmed = true;
      if (twin.status.is<Status::Pending>()) twin.status = Status::Active{};
    }
    return Merged{twin.id, twin.seen};
  }
  const Claim said = claim(item.text);
  const auto agrees = [&](const std::string& stone) { return same_claim(parse_claim(stone), said); };
  if (std::any_of(store.tombstones.begin(), store.tombstones.end(), agrees)) {
    // Only the user can bring back a forgotten claim, and doing so clears every tombstone that
    // agrees with it.
    if (!own) return Refused{};
    std::erase_if(store.tombstones, agrees);
  }
  if (store.items.size() >= kMaxItems && !makes_room(store)) return Full{};
  // The id is copied first because `item` is moved from on the next line.
  std::string id = item.id;
  store.items.push_back(std::move(item));
  return Added{std::move(id)};
}

// A claim already recorded keeps its place in the list. Past the limit the front is cut, so the
// oldest tombstones go first.
void add_tombstone(Store& store, std::string_view text) {
  std::string stone = claim_text(claim(text));
  if (stone.empty() || std::find(store.tombstones.begin(), store.tombstones.end(), stone) != store.tombstones.end()) {
    return;
  }
  store.tombstones.push_back(std::move(stone));
  if (store.tombstones.size() > kMaxTombstones) {
    store.tombstones.erase(store.tombstones.begin(),
                           store.tombstones.begin() + static_cast<std::ptrdiff_t>(store.tombstones.size() - kMaxTombstones));
  }
}

std::optional<Memory> forget_item(Store& store, std::string_view id) {
  auto it = find_item(store, id);
  if (it == store.items.end()) return std::nullopt;
  // The item is moved out before the erase destroys it; its text is still needed for the
  // tombstone, and the caller gets the whole item back.
  Memory removed = std::move(*it);
  store.items.erase(it);
  add_tombstone(store, removed.text);
  return removed;
}

// Undoes a forget: the tombstone goes even if the id is already present, in which case the
// existing item stays as it is. A restored item lands at the end of the list.
void restore_item(Store& store, Memory item) {
  const std::string stone = claim_text(claim(item.text));
  std::erase(store.tombstones, stone);
  if (find_item(store, item.id) != store.items.end()) return;
  store.items.push_back(std::move(item));
}

std::size_t forget_all_items(Store& store) {
  const std::size_t count = store.items.size();
  for (const Memory& item : store.items) add_tombstone(store, item.text);
  store.items.clear();
  return count;
}

// An edit that removes an item returns that item, other successful edits return monostate, and an
// unknown id returns an error.
EditResult apply_edit(Store& store, const Edit& edit, std::uint64_t now) {
  const EditError gone{i18n::translate("That memory no longer exists.")};
  if (const auto* change = edit.get_if<Edit::Change>()) {
    const std::string text = squash_spaces(change->text);
    if (text.empty()) return EditError{i18n::translate("Write the memory.")};
    auto it = find_item(store, change->id);
    if (it == store.items.end()) return gone;
    it->text = proto::truncate(text, 200);
    // A missing or blank reason clears the old one; the two lists below are likewise replaced
    // whole, not added to.
    std::string why = change->why ? squash_spaces(*change->why) : std::string();
    it->why = why.empty() ? std::nullopt : std::optional<std::string>(proto::truncate(why, 240));
    it->files = valid_entries(change->files, 8, 1, 200, true);
    it->avoid = valid_entries(change->avoid, 6, 3, 40, false);
    it->confirmed = true;
    it->edited = true;
    return std::monostate{};
  }
  if (const auto* confirm = edit.get_if<Edit::Confirm>()) {
    auto it = find_item(store, confirm->id);
    if (it == store.items.end()) return gone;
    // A rejected decision that replaces nothing stays as superseded, with no successor. Anything
    // else rejected is forgotten and leaves a tombstone.
    if (!confirm->yes) {
      if (it->kind == Kind::Decision && !it->replaces) {
        it->status = Status::Superseded{std::nullopt, now};
        return std::monostate{};
      }
      return *forget_item(store, confirm->id);
    }
    it->confirmed = true;
    if (it->status.is<Status::Pending>()) it->status = Status::Active{};
    // Taking the value out of `replaces` makes the replacement happen once; confirming again
    // leaves the older item alone.
    if (std::optional<std::string> old = std::exchange(it->replaces, std::nullopt)) {
      const std::string by = it->id;
      auto replaced = find_item(store, *old);
      if (replaced != store.items.end() && mergeable(replaced->status)) replaced->status = Status::Superseded{by, now};
    }
    return std::monostate{};
  }
  if (const auto* dispute = edit.get_if<Edit::Dispute>()) {
    auto it = find_item(store, dispute->id);
    if (it == store.items.end()) return gone;
    it->against += 1;
    // A preference seen 3 times returns to pending at its third dispute. Facts and decisions only
    // have the dispute counted.
    if (it->kind == Kind::Preference && it->status.is<Status::Active>() && it->against >= it->seen) {
      it->status = Status::Pending{};
    }
    return std::monostate{};
  }
  if (const auto* forget = edit.get_if<Edit::Forget>()) {
    std::optional<Memory> removed = forget_item(store, forget->id);
    if (!removed) return gone;
    return std::move(*removed);
  }
  return std::monostate{};
}

void record_delivery(Memory& item, const std::optional<proto::SessionId>& session, std::uint64_t at) {
  item.reach.deliveries += 1;
  item.reach.last_at = at;
  if (!session) return;
  // The first four bytes form the tag, highest first: 0x12, 0x34, 0x56, 0x78 give 0x12345678.
  const std::uint32_t tag = (static_cast<std::uint32_t>(session->bytes[0]) << 24) |
                            (static_cast<std::uint32_t>(session->bytes[1]) << 16) |
                            (static_cast<std::uint32_t>(session->bytes[2]) << 8) | session->bytes[3];
  std::vector<std::uint32_t>& by = item.reach.reached_by;
  // Holds up to 16 different tags; later sessions still raise the delivery count but are not
  // listed.
  if (by.size() < 16 && std::find(by.begin(), by.end(), tag) == by.end()) by.push_back(tag);
}

}  // namespace memory
