// cli/daemon/browser/tools/eval.h: the agent's script in its current page.
// It runs only in pages of this computer and in data:, blob: and about:
// pages; before it runs, the page's network is narrowed to this computer,
// the hosts the user allowed for the agent and the hosts the page already
// loaded from (never the browser's control ports), and it stays so until
// the tab's document changes, so that a timer the script left cannot reach
// what the run could not. A browser that does not narrow (checked once per
// browser with a loopback probe) runs no script.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"
#include "core/result.h"

namespace cdp {
class Connection;
}

namespace tools {

// The script's value as the agent reads it (JSON, "undefined", cut to 4 KB),
// inside the common tool wrapper.
Result<std::string> eval_action(vorod::DaemonState& state, const proto::SessionId& id, const std::string& js);

// The value of one Runtime.evaluate reply as the answer shows it, or the
// "script error: …" failure.
Result<std::string> eval_text(const nlohmann::ordered_json& reply);

// Whether the browser behind `connection` narrows a page's network: the
// page `session` (an http(s) page at `origin`) is narrowed to nothing and
// fetches its own origin; reached means it does not. Answered once per
// connection, then remembered.
Result<bool> narrows_network(const std::shared_ptr<cdp::Connection>& connection, const std::string& session,
                             const std::string& origin);

}  // namespace tools
