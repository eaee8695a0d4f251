// cli/daemon/runtime/daemon_info.h: daemon.json, the small record by which clients
// tell which daemon build runs (and replace an older one). It is one line of
// compact JSON, keys in this order: "pid" (number), "semver" ("1.0.0"),
// "build" (the build number as text) and "protocol" (66). Rewritten at every
// start, after the saved state is loaded; never removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace vorod {

// The protocol version daemon.json announces.
inline constexpr std::uint32_t kInfoProtocol = 66;

// The text of daemon.json for the process `pid`, without a line end.
std::string info_json(int pid);
// Writes info_json(pid) to `target` with a synced atomic write.
Status write_info_file(const std::filesystem::path& target, int pid);
// Writes daemon.json for this process in the home folder; a failure is logged
// as its error chain and otherwise ignored.
void write_info();

}  // namespace vorod
