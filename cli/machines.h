// cli/machines.h: `voro machines`: the other machines of the fleet through
// this computer's daemon (list, add by SSH destination or invite, remove,
// install or update with a watch of up to 15 minutes), and the machine
// operations other fleet commands share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/client.h"
#include "core/proto/machines.h"
#include "core/result.h"

namespace cmd {
struct Machines;
}

namespace cli {

struct Context;

Status machines(const std::filesystem::path& program, const std::optional<std::string>& action,
                const std::optional<std::string>& target, const std::optional<std::string>& name);
Status machines_command(const Context& context, const cmd::Machines& command);

// ListMachines, then frames until the list: the daemon's list.
Result<std::vector<machines::MachineView>> fetch_machines(client::Connection& connection);
// The id of the first listed machine whose id or name is `text`; "no
// machine <text>" when none.
Result<std::string> resolve_machine_id(client::Connection& connection, std::string_view text);
// The same over a list already fetched; "no machine <text> in the fleet
// (see `voro machines`)" when none.
Result<machines::Machine> find_machine(const std::vector<machines::MachineView>& list, std::string_view text);
// A command-line connection to the machine's forwarded socket within 20 s;
// "machine <id> is not connected" over the cause. Never starts a daemon.
Result<client::Connection> open_machine(std::string_view id);
// The one line of a link state, naming commands with the machine's id;
// `now_ms` is the wall clock for the age of an Offline.
std::string link_text(const machines::Link& link, std::string_view id, std::uint64_t now_ms);
// One line of the list: id (16), target or "key only" (24), via (11), link.
std::string machine_line(const machines::MachineView& view, std::uint64_t now_ms);

}  // namespace cli
