// cli/daemon/browser/tools/tabs.h: an agent's tabs as its answers list them
// ("→ 2 · Sign in · 127.0.0.1:5173"), switching and closing them for the
// agent, and the short lines that name a form's invalid fields and an
// action's target.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/state.h"
#include "core/result.h"

namespace tools {

// One line per tab, in order: the active one marked "→ ", a sealed site's
// title never shown, titles cut to 80 bytes. Lock held.
std::vector<std::string> tab_lines(const browser::AgentEntry& agent);

// Switches to `tab` or closes `close_tab` (both given: the close first),
// and answers with what was done and the tabs as they are then. Fails with
// "there is no tab {}" or "unknown agent". Runs in the common wrapper.
Result<std::string> tab_action(vorod::DaemonState& state, const proto::SessionId& id,
                               std::optional<std::uint16_t> tab, std::optional<std::uint16_t> close_tab);

// "{description} @e{ref}", with the field's validation message in
// parentheses when the page gives one (cut to 60 bytes).
std::string invalid_field_line(const browser::AgentPage& page, const std::string& description, std::uint32_t ref,
                               std::int64_t node);

// An action's target as an answer names it: for an "@eN" the tab knows, its
// stored label reduced to the quoted name; else the target as given.
std::string describe_target(const browser::AgentPage& page, const std::string& target);

}  // namespace tools
