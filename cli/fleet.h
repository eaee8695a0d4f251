// cli/fleet.h: the fleet commands that go beyond the machine list: `voro
// port` (a fleet machine's port opened on this computer), `voro fleet` (each
// machine's load, memory, disk, agents and approvals) and `voro continue`
// (a session carried to a fleet machine or brought back). All three talk to
// this computer's daemon, so none runs under --machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/proto/machines.h"
#include "core/result.h"

namespace cmd {
struct Port;
struct Fleet;
struct Continue;
}  // namespace cmd

namespace cli {

struct Context;

// "3000@vps": the port and the machine text (everything after the first
// "@"). "use port@machine, like 3000@vps" without "@"; "invalid port: <text>"
// over the number reader's reason.
Result<std::pair<std::uint16_t, std::string>> port_target(std::string_view text);

Status port(const std::filesystem::path& program, std::string_view text);
Status fleet(const std::filesystem::path& program);
Status continue_session(const std::filesystem::path& program, std::string_view session,
                        const std::optional<std::string>& to, const std::optional<std::string>& from,
                        const std::optional<std::string>& dir);

// One line of the map: the label in 22 characters and the second column;
// with figures, that column in 34 and the figures after it.
std::string fleet_row(std::string_view label, std::string_view second, const std::optional<machines::MachineStats>& stats);

Status port_command(const Context& context, const cmd::Port& command);
Status fleet_command(const Context& context, const cmd::Fleet& command);
Status continue_command(const Context& context, const cmd::Continue& command);

}  // namespace cli
