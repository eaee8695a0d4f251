// cli/stations.h: `voro stations`, a project's stations (list, add with the
// rule on the station's machine and the Orchestrator's key admitted there,
// remove), and `voro rules`, this machine's rules for its folders.
#pragma once

#include "core/result.h"

namespace cmd {
struct Stations;
struct Rules;
}  // namespace cmd

namespace cli {

struct Context;

Status stations_command(const Context& context, const cmd::Stations& command);
Status rules_command(const Context& context, const cmd::Rules& command);

}  // namespace cli
