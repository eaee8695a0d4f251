// cli/daemon/memory/cards.h: the memory cards waiting for the user, for every
// project in one list (oldest first, at most 20, one per key), kept in
// <memory folder>/cards.json while the list is not empty and sent to the main
// app's followers after every change. The list is read once per daemon run;
// a card that does not read is skipped, and the file keeps a .bad- copy.
//
// The card list lock is held only to change or copy the list: writing the
// file and the broadcast come after it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/proto/memory.h"

namespace vorod {
struct DaemonState;
}

namespace memory {

inline constexpr std::size_t kCardsKept = 20;

// <home>/memory/cards.json.
std::filesystem::path cards_path();

// Adds `card` in place of any card of its key, keeps the latest 20, saves
// and broadcasts.
void add_card(vorod::DaemonState& state, Card card);

// Writes (or, empty, removes) cards.json with `cards` and sends them to the
// main app's followers. A failed write is logged.
void save_cards(vorod::DaemonState& state, const std::vector<Card>& cards);

// A copy of the list.
std::vector<Card> cards();
// A copy of the card with `key`.
std::optional<Card> card_of(std::string_view key);

// Removes the cards `drop` picks; saves when any went.
void remove_cards(vorod::DaemonState& state, const std::function<bool(const Card&)>& drop);

// Forgets the loaded list: the next use reads the file again (tests).
void forget_cards();

}  // namespace memory
