// cli/plugin_dev.h: `voro plugin dev [DIR]`, the author's loop: build the
// folder, install it through the daemon as a development install, then
// every 500 ms show the extension's new log lines and, when a source
// changed, build, review and install it again (quietly when the update asks
// for nothing new), until Ctrl+C. `voro plugin logs ID [--follow]` prints an
// installed extension's log, and with --follow keeps printing what is added.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace cli {

// <home>/plugins/<id>/log, written by the extension's host.
std::filesystem::path plugin_log_path(std::string_view id);

// The newest modification time under src/ and wit/ and of Cargo.toml and
// voro-plugin.toml; none when none of them can be read.
std::optional<std::timespec> plugin_sources_stamp(const std::filesystem::path& folder);

// Prints the lines added to the log after `offset` bytes as "│ line" and
// answers the size read up to; a log shorter than `offset` (cut or
// replaced) is printed from its start. Stops at a line that is not UTF-8.
std::uint64_t print_log_since(const std::filesystem::path& log, std::uint64_t offset);

// Returns only when a first step fails (or the first install is declined).
Status plugin_dev(const std::filesystem::path& program, const std::optional<std::filesystem::path>& dir);
// Without `follow` prints the whole log; with it never returns.
Status plugin_logs(std::string_view id, bool follow);

}  // namespace cli
