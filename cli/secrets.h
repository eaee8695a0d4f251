// cli/secrets.h: `voro secrets`, a project's secrets kept by the daemon, and
// `voro secret print`, the one key an agent CLI may fetch as its key helper.
// Values come in on standard input only and are never printed back, except
// the one printable key, which is written exactly as stored.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace cli {

// Lists the project's secret names (no action, "ls", "list"), stores one
// value read from standard input ("set"), or removes one ("rm", "remove").
// The project is `project` resolved, or the current folder.
Status secrets(const std::filesystem::path& program, const std::optional<std::string>& action,
               const std::optional<std::string>& name, const std::optional<std::string>& project);

// Writes the "openrouter-coding" entry's bytes to standard output, nothing
// added; any other name is refused.
Status print_secret(const std::string& name);

}  // namespace cli
