// plugin-host/component/link.h: what the host gives the imports of an
// extension's component: the world's host functions by name, and WASI 0.2
// (at any 0.2.x) by interface and function name, each run on the state of
// the call.
#pragma once

#include <optional>
#include <string_view>

#include "plugin-host/component/instance.h"
#include "plugin-host/sandbox/host.h"

namespace sandbox::v0_1 {

// Binds the component's imports for one call whose state is `state`.
component::Bind bind(State& state);

// The function `function` of the WASI interface `interface_name` (as the
// component imports it, "wasi:cli/stdout@0.2.3"); none when the interface
// has no such function.
std::optional<HostFunction> bind_wasi(State& state, std::string_view interface_name, std::string_view function,
                                      component::Guest& guest);

}  // namespace sandbox::v0_1
