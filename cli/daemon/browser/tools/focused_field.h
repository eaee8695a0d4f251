// cli/daemon/browser/tools/focused_field.h: which element of an agent's
// page holds the keyboard focus, before keys are typed into it: its name,
// whether it holds text, and whether it is a protected field (typing into
// one seals the site for the agent). The focus is followed through open
// shadow roots and same-origin frames by script, and through closed shadow
// roots by the accessibility tree; a focus that cannot be looked into counts
// as a protected field of no name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/browser/registry.h"
#include "core/result.h"

namespace browser {

struct FocusedField {
  std::optional<std::string> name;  // “Email”, or a kind word ("field", "button", ...)
  bool filled = false;
  std::uint8_t protection = 4;      // guard::field_protection's classes; 3 unreadable
  bool field = false;               // an input, textarea or select (not for an unreadable focus)
  bool operator==(const FocusedField&) const = default;
};

// The execution context of the daemon's own scripts on the page, made with
// Page.createIsolatedWorld on first use and kept on the tab's record. Fails
// when the page cannot be asked.
Result<std::int64_t> isolated_world(const AgentPage& page);

// Forgets the tab's isolated world, so that the next use makes a new one.
void forget_isolated_world(const AgentPage& page);

// The focused field of the page; none when nothing is focused or the focus
// rests on the document itself. Fails with "the page did not respond", "the
// field left the page" or a DevTools error (each command waits at most 1 s).
Result<std::optional<FocusedField>> focused_field(const AgentPage& page);

// The accessibility node itself when its "focused" property is true.
std::optional<nlohmann::ordered_json> focused_ax_node(const nlohmann::ordered_json& node);

}  // namespace browser
