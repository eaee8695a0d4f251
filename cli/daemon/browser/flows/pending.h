// cli/daemon/browser/flows/pending.h: the browser tools a replay uses that
// are not in this tree yet (key presses, the saved-login switch, the user
// handoff). One place answers for them, "{tool} is not available yet", with
// the signatures of the tools themselves, so each call becomes the tool's
// own when it lands.
#pragma once

#include <optional>
#include <string>

#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"
#include "core/result.h"

namespace flows::pending {

Result<std::string> press_action(vorod::DaemonState& state, const proto::SessionId& id, const std::string& keys);
Result<std::string> use_login(vorod::DaemonState& state, const proto::SessionId& id,
                              const std::optional<std::string>& login);
Result<std::string> handoff(const vorod::StateHandle& state, std::optional<vorod::ConnectionId> client,
                            const proto::SessionId& agent, const std::string& reason,
                            const std::optional<std::string>& url, const std::optional<std::string>& request);

}  // namespace flows::pending
