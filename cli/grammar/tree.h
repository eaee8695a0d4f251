// cli/grammar/tree.h: the command tree of `voro`: the 66 top-level
// subcommands in tree order (the order of `cmd::Commands` and of the help),
// with the reader of each.
#pragma once

#include <cstddef>
#include <optional>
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

// The place in tree order of the subcommand called `name` (its own name, not
// an alias), found without building the tree.
std::optional<std::size_t> top_level_index(std::string_view name);
// `root` with only the subcommand at `index` below it: all that a command
// line naming that subcommand needs, at a fraction of the whole tree's cost.
grammar::Command cli_command_subtree(grammar::Command root, std::size_t index);

}  // namespace cmd
