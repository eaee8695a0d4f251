// cli/grammar/tree.h: the command tree of `voro`: the 66 top-level
// subcommands in tree order (the order of `cmd::Commands` and of the help),
// with the reader of each.
#pragma once

#include <string_view>
#include <vector>

#include "cli/grammar/commands.h"
#include "cli/grammar/reader.h"
#include "cli/grammar/table.h"

namespace cmd {

// The top-level subcommands and their readers, in tree order; built once.
const std::vector<grammar::Entry<Commands>>& top_level_entries();

// `root` with the 66 subcommands added in tree order.
grammar::Command cli_command_tree(grammar::Command root);

}  // namespace cmd
