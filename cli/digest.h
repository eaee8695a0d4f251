// cli/digest.h: `voro digest [--out OUT]`, the page of what the agents did
// today. The daemon builds it; this writes it to OUT, or to the default file
// in the home's Downloads folder, and prints the path.
#pragma once

#include <filesystem>
#include <optional>

#include "core/result.h"

namespace cmd {
struct Digest;
}

namespace cli {

struct Context;

Status digest(const std::filesystem::path& program, const std::optional<std::filesystem::path>& out);
Status digest_command(const Context& context, const cmd::Digest& command);

}  // namespace cli
