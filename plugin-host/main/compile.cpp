// plugin-host/main/compile.cpp
#include "plugin-host/main/compile.h"

#include <cerrno>
#include <cstring>

#include "core/toml.h"
#include "core/versioned.h"
#include "plugin-host/sandbox/cache.h"

namespace host_main {
namespace {

constexpr const char* kManifest = "voro-plugin.toml";

// The manifest's `name`. Reads only what compiling needs of the manifest.
Result<std::string> manifest_name(const std::filesystem::path& dir) {
  auto text = versioned::read_file(dir / kManifest);
  if (!text || !*text) {
    std::string why = text ? std::strerror(ENOENT) : text.error().root_cause();
    return Error(std::string("Could not find ") + kManifest + " in " + dir.string() + ": " + why);
  }
  toml_read::Document doc = toml_read::read(**text);
  if (!doc.root) return Error(std::string(kManifest) + ": " + doc.error.description);
  const toml_read::Entry* name = doc.root->find("name");
  if (!name || name->value.kind != toml_read::Kind::String) {
    return Error(std::string(kManifest) + ": the manifest has no name");
  }
  return name->value.text;
}

}  // namespace

Result<std::string> compile_dir(const std::filesystem::path& dir) {
  auto name = manifest_name(dir);
  if (!name) return std::move(name).error();
  auto wasm = versioned::read_bytes(dir / "plugin.wasm");
  if (!wasm || !*wasm) {
    std::string why = wasm ? std::strerror(ENOENT) : wasm.error().root_cause();
    return Error("Could not find plugin.wasm for " + *name + ": " + why);
  }
  auto compiled = sandbox::compile(**wasm, dir / "plugin.cwasm");
  if (!compiled) return std::move(compiled).error();
  return "{\"cwasm_sha256\":\"" + compiled->cwasm_sha256 + "\",\"engine\":\"" + compiled->engine + "\"}";
}

}  // namespace host_main
