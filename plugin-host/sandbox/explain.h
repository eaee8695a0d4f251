// plugin-host/sandbox/explain.h: the one sentence a user reads when an
// extension's call failed.
#pragma once

#include <string>
#include <string_view>

#include "plugin-host/wasm/engine.h"

namespace sandbox {

// The sentence for `failure` of the extension `name` whose call had
// `seconds`; `hit` says whether the call's memory budget refused a growth.
std::string explain(std::string_view name, int seconds, const Failure& failure, bool hit);

}  // namespace sandbox
