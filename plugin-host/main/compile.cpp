// plugin-host/main/compile.cpp
#include "plugin-host/main/compile.h"

#include <cerrno>
#include <cstring>

#include "core/plugin/manifest.h"
#include "core/versioned.h"
#include "plugin-host/sandbox/cache.h"

namespace host_main {

// Reads the manifest, then the wasm bytes, and has the sandbox compile them into the same folder,
// stopping at the first failure.
Result<std::string> compile_dir(const std::filesystem::path& dir) {
  auto manifest = plugin::Manifest::read(dir);
  if (!manifest) return std::move(manifest).error();
  auto wasm = versioned::read_bytes(dir / "plugin.wasm");
  // A successful read may still hold no bytes object; that case is worded as a missing file,
  // through `ENOENT`.
  if (!wasm || !*wasm) {
    std::string why = wasm ? std::strerror(ENOENT) : wasm.error().root_cause();
    return Error("Could not find plugin.wasm for " + manifest->name + ": " + why);
  }
  auto compiled = sandbox::compile(**wasm, dir / "plugin.cwasm");
  if (!compiled) return std::move(compiled).error();
  return "{\"cwasm_sha256\":\"" + compiled->cwasm_sha256 + "\",\"engine\":\"" + compiled->engine + "\"}";
}

}  // namespace host_main
