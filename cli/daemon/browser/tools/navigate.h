// cli/daemon/browser/tools/navigate.h: the agent's page taken somewhere:
// an address opened (after the site rules admitted it), the history moved
// back or forward, and the description of the page it landed on; and the
// search of the page's outline for a text. Each runs in the common wrapper.
#pragma once

#include <cstdint>
#include <string>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/state.h"
#include "core/result.h"

namespace page {
// The tab's document number and address before a navigation; 0 and "" for
// an unknown tab.
struct LoadMark {
  std::uint32_t generation = 0;
  std::string url;
};
LoadMark load_mark(const browser::AgentPage& page);
}  // namespace page

namespace tools {

// The page an agent is now on: "opened {address} — {title} ({status})",
// " — still loading" when `loaded` is false, the tabs when there are two or
// more, and the page's snapshot when short; "opened {host} (sealed)" on a
// sealed site. At most 2000 bytes. Never fails.
std::string opened_text(const browser::AgentPage& page, bool loaded);

// The address of the agent's project app with `path` ("/" when empty), its
// dev server started (waiting up to a minute) when it is not running. Fails
// with the start's error, or "I do not know how to start this project's
// app: ..." when the project has no web command.
Result<std::string> project_app(vorod::DaemonState& state, const proto::SessionId& id, const std::string& path);

// Opens `address` (a path of the agent's app, a port, an address) in the
// agent's tab or a new one.
Result<std::string> open_page(vorod::DaemonState& state, const proto::SessionId& id, const std::string& address,
                              bool new_tab);

// Moves the agent's tab `step` entries through its history (-1 back, +1
// forward); fails with "there is no previous page" or "there is no next
// page" at its ends.
Result<std::string> navigate_history(vorod::DaemonState& state, const proto::SessionId& id, int step);

// The lines of the whole page's outline that hold `text`, each with its
// enclosing lines.
Result<std::string> find_action(vorod::DaemonState& state, const proto::SessionId& id, const std::string& text);

}  // namespace tools
