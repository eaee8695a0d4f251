/*
 * Carries out the user's answer to a memory card. act_on_card() looks the card up by key, messages
 * the agent behind a contradiction, removes the card, and confirms the memory of a learned one.
 * The message is built by contradiction_message() and goes through the owner's session.
 */
#include "cli/daemon/memory/card_acts.h"

#include "cli/daemon/memory/cards.h"
#include "cli/daemon/memory/requests.h"
#include "cli/daemon/memory/store.h"
#include "cli/daemon/session/session.h"
#include "core/proto/text.h"

namespace memory {
namespace {

// The message adds its own ", because ", so a reason such as "because it is faster" would
// otherwise say it twice.
std::string_view without_because(std::string_view why) {
  if (why.starts_with("because ")) return why.substr(8);
  if (why.starts_with("porque ")) return why.substr(7);
  return why;
}

void tell_owner(vorod::DaemonState& state, const Card& card) {
  std::optional<Memory> decision;
  // Copied out inside the callback, so the decision can be used after with_entry() returns.
  with_entry(card.project, [&](CacheEntry& entry) {
    for (const Memory& m : entry.store.items) {
      if (m.id == card.memory) decision = m;
    }
  });
  if (!decision || !card.owner) return;
  vorod::SessionHandle owner = vorod::session(state, *card.owner);
  if (!owner) return;
  const std::string message = contradiction_message(*decision, card.quote);
  {
    vorod::Session::Guard core = owner->lock();
    if (core->info.status == proto::Status::Exited || core->info.status == proto::Status::Lost) return;
    // Input the session does not take now goes to the front of its queue, ahead of messages
    // already waiting.
    if (!core->send_input(message)) core->info.queue.insert(core->info.queue.begin(), message);
    vorod::broadcast_session(state, core->info);
  }
  vorod::save_soon(state);
}

}  // namespace

std::string contradiction_message(const Memory& decision, const std::optional<std::string>& quote) {
  std::string because;
  if (decision.why) because = ", because " + std::string(without_because(*decision.why));
  std::string quoted;
  if (quote) {
    // A quote "a.cpp    use tabs" adds " (use tabs)"; without four spaces in a row nothing is
    // added.
    const std::size_t run = quote->rfind("    ");
    if (run != std::string::npos) quoted = " (" + std::string(proto::trim(quote->substr(run))) + ")";
  }
  return "This goes against a decision of the project: " + decision.text + because + quoted +
         ". Follow the decision or explain to me why to change it.";
}

bool act_on_card(vorod::DaemonState& state, std::string_view key, intel::SignalAct act) {
  if (key.size() < 7 || !key.starts_with("memory:")) return false;
  std::optional<Card> card = card_of(key);
  if (!card) return true;
  if (act == intel::SignalAct::Do && card->kind == CardKind::Contradicts) tell_owner(state, *card);
  // `card` is a copy, so its project and memory id remain usable below after the removal.
  remove_cards(state, [&](const Card& c) { return c.key == key; });
  if (act == intel::SignalAct::Do && card->kind == CardKind::Learned) {
    (void)handle_memory_request(state, card->project, Edit::Confirm{card->memory, true});
  }
  return true;
}

}  // namespace memory
