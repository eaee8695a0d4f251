// cli/daemon/browser/duel/open.h: opening a duel screen. The "duel-open"
// thread makes sure the worktree's web app runs (services::ensure_web),
// opens a browser context of its own for the screen with downloads refused,
// opens one tab on the duel's current route of that app and waits until the
// tab is prepared. The tab attaching starts "duel-setup", which enables the
// page's events, pauses its document requests for the duel's check (a screen
// never leaves this machine's app) and applies the duel's emulation at scale
// 1. A failure shows on the screen itself and closes what was opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/runtime/state.h"
#include "core/cdp/input.h"
#include "core/proto/ids.h"
#include "core/proto/live.h"
#include "core/result.h"

namespace cdp {
class Connection;
}
namespace browser {
struct Registry;
}

namespace duel {

// Starts "duel-open" for the screen of `id`; when it cannot start, the
// screen is left closed with the cause as its notice.
void start_open(const vorod::StateHandle& state, const proto::SessionId& id);

// The opening steps; on the "duel-open" thread.
Status open_screen(vorod::DaemonState& state, const proto::SessionId& id);

// The commands that move a duel screen's page from emulation `from` to `to`:
// the page emulation's, with every device metrics at scale 1.
std::vector<input::Command> emulation_commands(const cdp::Connection& connection, const proto::Emulation& from,
                                               const proto::Emulation& to);

// The preparation of a new screen page, its commands pipelined: page events,
// focus emulation, its document requests paused, the duel's emulation; then
// it runs when it was opened paused. The first error names its method.
Status prepare_screen(const std::shared_ptr<cdp::Connection>& connection, const std::string& session,
                      const proto::Emulation& emulation, bool waiting);

// A target attached to the browser `key`: when it is the page of a duel
// screen, records it and starts "duel-setup"; true then. Lock held.
bool on_attached(browser::Registry& reg, const std::string& key, std::uint32_t generation,
                 const nlohmann::ordered_json& params);

}  // namespace duel
