// plugin-host/main/plugin_calls.h: the sandboxed extension behind the four
// calls the serve loop and the test mode make.
#pragma once

#include <memory>
#include <string_view>

#include "core/plugin/extension.h"
#include "core/plugin/manifest.h"
#include "core/result.h"
#include "plugin-host/sandbox/host.h"
#include "plugin-host/serve/extension.h"
#include "plugin-host/serve/wire.h"

namespace host_main {

// The installed extension of the boot record, for `serve`: its code loaded
// through the compile cache, its log and store in its folder, its outside
// services asked of the daemon over `wire`.
Result<std::shared_ptr<serve::Extension>> open_installed(const plugin::Boot& boot, const plugin::Manifest& manifest,
                                                         std::shared_ptr<serve::Wire> wire);

// `wasm` compiled in memory over `shared`, for `test`.
Result<std::shared_ptr<serve::Extension>> open_in_memory(std::string_view wasm, std::shared_ptr<sandbox::Shared> shared);

}  // namespace host_main
