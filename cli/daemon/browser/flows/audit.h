// cli/daemon/browser/flows/audit.h: the black-box records of the flows, of
// kind "browser", each written on its own short "browser-audit" thread so
// that no browser action waits for the disk. A record whose session is gone,
// or made without a daemon, is dropped.
#pragma once

#include <string>

#include "core/proto/ids.h"

namespace flows {

// "ran the flow %{name}", for the agent's session.
void audit_flow_ran(const proto::SessionId& agent, const std::string& flow);
// "recorded the flow %{name} (%{steps} steps)", by the user.
void audit_flow_saved(const proto::SessionId& agent, const std::string& flow, std::size_t steps);
// "started recording a flow in the browser of %{name}", by the user.
void audit_recording_started(const proto::SessionId& agent);
}  // namespace flows
