// plugin-host/sandbox/files.h: how the host replaces a file of an extension's
// folder: through `<name>.tmp` beside it, renamed over it once whole, so a
// crash leaves the old file or the new one, never half of one.
#pragma once

#include <filesystem>
#include <string_view>

namespace sandbox {

// Writes `bytes` to `target` with its extension replaced by "tmp", flushes
// it and renames it over `target`. 0, or the errno of what failed (the
// temporary file is then removed).
int replace_through_tmp(const std::filesystem::path& target, std::string_view bytes);

}  // namespace sandbox
