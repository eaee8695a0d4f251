/*
 * Keeps the list of memory cards in memory and mirrors it to a JSON file and to clients. The list
 * is read from disk on first use and guarded by one mutex. Changes are made under that lock on the
 * shared list, and a copy is then passed to save_cards() once the lock is released.
 */
#include "cli/daemon/memory/cards.h"

#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/daemon/memory/store.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "core/paths.h"
#include "core/proto/codec.h"
#include "core/proto/server_msg.h"
#include "core/versioned.h"

namespace memory {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::uint32_t kVersion = 1;

// The empty optional means "not read yet", which differs from a list that was read and holds no
// cards.
struct List {
  std::mutex mu;
  std::optional<std::vector<Card>> cards;  // none until first read
};
List& list() {
  static auto* l = new List();
  return *l;
}

// An entry that does not convert is skipped and counted, so one bad card does not cost the others;
// only a wrong outer shape is an error.
Result<std::vector<Card>> read_cards(const Json& value) {
  if (!value.is_object()) return Error("expected an object with \"items\"");
  auto it = value.find("items");
  if (it == value.end() || !it->is_array()) return Error("\"items\" is missing or not a list");
  std::vector<Card> out;
  std::uint64_t skipped = 0;
  for (const Json& entry : *it) {
    Result<Card> card = proto::from_json<Card>(entry);
    if (card) {
      out.push_back(std::move(*card));
    } else {
      ++skipped;
    }
  }
  versioned::note_skipped(skipped);
  return out;
}

// Requires: the card list lock.
std::vector<Card>& loaded(List& l) {
  if (!l.cards) {
    Result<std::optional<std::vector<Card>>> read =
        versioned::load<std::vector<Card>>(cards_path(), kVersion, versioned::wrap_list, read_cards);
    // A missing or unreadable file becomes an empty list, and it is not read again until
    // forget_cards().
    l.cards = read && *read ? std::move(**read) : std::vector<Card>{};
  }
  return *l.cards;
}

}  // namespace

fs::path cards_path() { return dir() / "cards.json"; }

void add_card(vorod::DaemonState& state, Card card) {
  std::vector<Card> copy;
  {
    List& l = list();
    std::lock_guard lock(l.mu);
    std::vector<Card>& all = loaded(l);
    // A card with the same key is replaced, and the new one goes to the end as the latest.
    std::erase_if(all, [&](const Card& c) { return c.key == card.key; });
    all.push_back(std::move(card));
    // New cards go to the end, so trimming the front drops the oldest.
    if (all.size() > kCardsKept) all.erase(all.begin(), all.end() - kCardsKept);
    copy = all;
  }
  save_cards(state, copy);
}

void save_cards(vorod::DaemonState& state, const std::vector<Card>& cards) {
  // An empty list is stored as no file at all.
  if (cards.empty()) {
    std::error_code ec;
    fs::remove(cards_path(), ec);
  } else {
    (void)paths::create_folders(dir());  // private, like the rest of the home
    Json items = Json::array();
    ::Status converted{};
    for (const Card& card : cards) {
      Json one;
      // One card that fails to convert stops the whole save below, leaving the file as it was
      // instead of writing a shortened list.
      if (::Status done = proto::to_json(card, one); !done) converted = std::move(done);
      items.push_back(std::move(one));
    }
    ::Status saved = converted ? versioned::save(cards_path(), kVersion, Json{{"items", std::move(items)}}) : converted;
    if (!saved) vorod::log("memory cards: " + saved.error().text());
  }
  // Sent even when saving failed, so clients show the list held in memory.
  vorod::broadcast_to_kind0(state, proto::ServerMsg::MemoryCards{cards});
}

std::vector<Card> cards() {
  List& l = list();
  std::lock_guard lock(l.mu);
  return loaded(l);
}

std::optional<Card> card_of(std::string_view key) {
  List& l = list();
  std::lock_guard lock(l.mu);
  for (const Card& c : loaded(l)) {
    if (c.key == key) return c;
  }
  return std::nullopt;
}

// `drop` runs under the list lock and must not call other card functions that take it. When
// nothing matches, nothing is written or sent.
void remove_cards(vorod::DaemonState& state, const std::function<bool(const Card&)>& drop) {
  std::vector<Card> copy;
  bool removed = false;
  {
    List& l = list();
    std::lock_guard lock(l.mu);
    std::vector<Card>& all = loaded(l);
    const std::size_t before = all.size();
    std::erase_if(all, drop);
    removed = all.size() != before;
    copy = all;
  }
  if (removed) save_cards(state, copy);
}

// Empties only the memory; the file stays, and the next use reads it again.
void forget_cards() {
  List& l = list();
  std::lock_guard lock(l.mu);
  l.cards.reset();
}

}  // namespace memory
