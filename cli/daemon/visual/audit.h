// cli/daemon/visual/audit.h: the end of an audited agent turn: the pages of
// the turn-start snapshot probed again, compared (check.h), and when the
// turn changed a screen or brought a new problem, a card with up to four
// before/after picture pairs in the session's "shows" folder, an activity
// entry, and a short note for the agent, which its next hook event or
// browser answer takes (once).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/daemon/visual/check.h"
#include "cli/daemon/visual/worker.h"
#include "core/proto/ids.h"

namespace vorod {
struct DaemonState;
}

namespace vorod::visual {

// The turn-end audit, on the visual audit thread. Every outcome is logged.
void audit_turn(DaemonState& state, const TurnEnded& ended);

// Removes and gives the session's pending note.
std::optional<std::string> take_note(const proto::SessionId& session);
// Drops the session's pending note (its record is forgotten).
void drop_note(const proto::SessionId& session);

// The note for the agent: the fixed opening, the problem lines joined by
// "; " within 700 bytes ("; …" for the rest), ". Check that this was
// intended."
std::string note_text(const std::vector<std::string>& lines);

// The card's title (translated): "Before and after: …".
std::string card_title(std::uint32_t changed, std::size_t problems);

// The pixel size of a JPEG from its first frame header; 0 × 0 when unknown.
std::pair<std::uint32_t, std::uint32_t> jpeg_pixels(std::string_view jpeg);

}  // namespace vorod::visual
