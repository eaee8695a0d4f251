// cli/daemon/memory/learn/cards.h: the cards that tell the user what the
// learner did (an item waiting for confirmation, a way of working learned
// from corrections) and the redaction every learned text goes through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/proto/ids.h"
#include "core/proto/memory.h"

namespace vorod {
struct DaemonState;
}

namespace vorod::learn {

// The card of an item stored Pending, waiting for the user to confirm it.
memory::Card confirmation_card(const std::filesystem::path& project, std::string_view id, const memory::Memory& item,
                               std::uint64_t now);

// The card of a preference that has just become Active, and the session and
// time of its newest sighting (for the activity note that follows it).
struct PreferenceCard {
  memory::Card card;
  std::optional<proto::SessionId> owner;
  std::uint64_t seen_at = 0;
};
PreferenceCard preference_card(const std::filesystem::path& project, const memory::Memory& item, std::uint64_t now);

// The text as the learner keeps it: vault and credential values, then
// secret spans, then six-bullet masks, each made "‹segredo›".
std::string redact_for_memory(vorod::DaemonState& state, const std::filesystem::path& project, std::string_view text);

}  // namespace vorod::learn
