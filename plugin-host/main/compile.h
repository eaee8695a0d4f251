// plugin-host/main/compile.h: `voro-plugin-host compile <dir>`, which
// precompiles an extension folder's `plugin.wasm` into its `plugin.cwasm`.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace host_main {

// Compiles the extension in `dir` and answers the line to print:
// {"cwasm_sha256":"<64 hex>","engine":"<16 hex>"}. Failures are the
// sentence for standard error.
Result<std::string> compile_dir(const std::filesystem::path& dir);

}  // namespace host_main
