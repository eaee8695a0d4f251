// cli/start_agent.h: `voro new`, which starts one agent session, or several
// on the same task for a comparison (each in its own worktree, all in one
// group). It checks what it can before it sends anything, creates the
// sessions one request at a time over one connection, then prints their ids,
// follows them to the end of their first turn (--wait), or attaches this
// terminal to the one it started (--attach). Sessions created before a
// failure keep running.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "core/result.h"

namespace cmd {
struct NewArgs;
}

namespace cli {

// The size of the terminal on standard output as (columns, rows); (120, 36)
// when there is none or it reports 0 columns.
std::pair<std::uint16_t, std::uint16_t> terminal_size();

// A fresh random group id: 32 lower-case hexadecimal digits, no hyphens.
std::string new_group_id();

// The `new` handler.
Status start_agent(const std::filesystem::path& program, const cmd::NewArgs& args);

}  // namespace cli
