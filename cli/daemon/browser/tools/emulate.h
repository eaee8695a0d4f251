// cli/daemon/browser/tools/emulate.h: an agent's change of the device its
// pages see (screen and kind of device, theme, reduced motion, language,
// time zone, network). A change reaches every open tab of the agent, stays
// in its entry and in the saved browser state until reset; a change one tab
// refuses is undone on every tab it touched.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/tools/answer.h"
#include "cli/daemon/runtime/state.h"
#include "core/cdp/connection.h"
#include "core/proto/browser_call.h"
#include "core/result.h"

namespace page {

// Brings one tab from `from` to `to`, one command after the other; none on
// success, else the refused part: "the device", "the network", "the theme",
// "the time zone" or "the language". A locale another session already set
// counts as done.
std::optional<std::string> change_emulation(const std::shared_ptr<cdp::Connection>& connection,
                                            const std::string& session, const nlohmann::ordered_json& base,
                                            const proto::Emulation& from, const proto::Emulation& to);

// The part a failed command names.
std::string refused_part(std::string_view method);

}  // namespace page

namespace tools {

inline constexpr ActionOptions kEmulateOptions{true, true, false, true, true, 3};

// The whole tool: "now: {description}", or the error the agent gets.
Result<std::string> emulate_action(vorod::DaemonState& state, const proto::SessionId& id,
                                   const proto::Emulation& change, bool reset);

}  // namespace tools
