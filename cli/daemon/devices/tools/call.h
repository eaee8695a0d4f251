// cli/daemon/devices/tools/call.h: the entry of every voro_device_* call.
// Only a session's own agent may use its device; the call is read, the
// handoff is answered through the user's questions, every other action runs
// under the agent's call lock with its start and end marks, is tried once
// more after the runtime replaced a lost iPhone, and gets the runtime's news
// about the device as its first line.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "cli/daemon/access/caller.h"
#include "cli/daemon/devices/tools/act.h"
#include "cli/daemon/runtime/state.h"

namespace device {

nlohmann::ordered_json call_tool(const vorod::StateHandle& daemon, const caller::Caller& who, const std::string& name,
                                 const nlohmann::ordered_json& arguments, vorod::ConnectionId connection);

// The tool result of `result`; `touched` puts the warning that the user
// touched the device in front of a text or image reply.
nlohmann::ordered_json tool_result(const DeviceToolResult& result, bool touched);

// Withdraws the agent's pending handoff question (the argument "_id").
DeviceToolResult withdraw_handoff(vorod::DaemonState& daemon, const caller::Caller& who,
                                  const nlohmann::ordered_json& arguments, vorod::ConnectionId connection);

}  // namespace device
