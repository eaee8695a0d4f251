// plugin-host/sandbox/cache.h: compiling an extension's code ahead of time
// into `plugin.cwasm` beside its `plugin.wasm`, and loading it back.
//
// `plugin.cwasm` holds the rewritten modules after a header naming the
// engine hash that wrote them; every module is validated again when it is
// loaded. A file whose hash the boot record does not vouch for is never
// loaded: the code is compiled from `plugin.wasm` in memory instead.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "plugin-host/component/binary.h"
#include "plugin-host/wasm/engine.h"

namespace plugin {
struct Boot;
}

namespace sandbox {

// What `compile` wrote: the SHA-256 of `plugin.cwasm` and the engine hash.
struct Compiled {
  std::string cwasm_sha256;
  std::string engine;
};

// An extension's code, ready for calls.
struct Code {
  std::vector<std::unique_ptr<Module>> modules;
  // How a component's modules are instantiated and linked; null for a lone
  // core module.
  std::shared_ptr<const component::Linkage> component;
};

// Rewrites the bytes of `plugin.wasm`, checks that the host offers what they
// import, and writes the result to `out` through `plugin.tmp` beside it.
// Failures are the user's sentences ("Could not write {}: {}", ...).
Result<Compiled> compile(std::string_view wasm, const std::filesystem::path& out);

// Loads the extension in `dir` for the boot record `boot`: "The extension
// code changed since it was installed." when `plugin.wasm` is not the one
// installed; `plugin.cwasm` when its engine and hash match, otherwise the code
// compiled from `plugin.wasm` in memory (the file is left as it is).
Result<Code> load(const std::filesystem::path& dir, const plugin::Boot& boot);

// The code of `wasm` compiled in memory (nothing written), with the same
// checks and sentences as `compile`.
Result<Code> compile_in_memory(std::string_view wasm);

// Checks that `code` is a component whose four exports are the world's and
// whose host imports the host has; the sentences are `compile`'s.
Status prepare(const Code& code);

// The cache file's form of `modules` (rewritten module bytes), and back.
std::string serialize(const std::vector<std::string>& modules);
Result<std::vector<std::string>> deserialize(std::string_view bytes);

}  // namespace sandbox
