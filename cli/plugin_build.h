// cli/plugin_build.h: `voro plugin test`, one call of an extension folder run
// by voro-plugin-host without the daemon, and the two steps the plugin
// commands share: finding the folder and building it into its plugin.wasm
// with cargo when it is a Rust project.
#pragma once

#include <filesystem>
#include <optional>

#include "cli/grammar/commands.h"
#include "core/result.h"

namespace cli {

// DIR, or the current directory, as a canonical absolute path.
Result<std::filesystem::path> plugin_dir(const std::optional<std::filesystem::path>& dir);

// Builds `folder` with `cargo build --release --quiet` when its Cargo.toml is
// a regular file, then copies the newest target/*/release/*.wasm over
// plugin.wasm unless the bytes are the same. Cargo's output goes straight to
// the terminal.
Status plugin_build(const std::filesystem::path& folder);

// Builds the folder and runs voro-plugin-host beside `program` on it, ending
// the process with the host's exit code (1 after a signal). Returns only
// with an error.
Status plugin_test(const std::filesystem::path& program, const cmd::plugin::Test& args);

}  // namespace cli
