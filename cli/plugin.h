// cli/plugin.h: `voro plugin new NAME`: a folder in the current directory
// holding a sample extension that builds as it is: a Rust project for the
// wasm32-wasip2 target, its voro-plugin.toml, the interface file and three
// fixtures for `voro plugin test`. Only writes files; never asks the daemon.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace cli {

// The folder name and manifest id for NAME: the first 20 characters of its
// slug without leading or trailing "-"; never empty.
std::string plugin_identifier(std::string_view name);

// Writes the project for NAME into the folder named by its identifier and
// prints where it went and the next steps. Fails, writing nothing, when
// anything stands at that path already (a dangling link included); a failed
// folder creation or write stops at once and leaves what was written.
Status plugin_new(std::string_view name);

}  // namespace cli
