// plugin-host/component/host_bindings.h: the instance voro:plugin/host@0.1.0
// as the guest calls it: each host function's core arguments lifted from
// the guest, the host's operation run on the call's state, and its answer
// lowered back into the guest's memory.
#pragma once

#include <cstddef>
#include <vector>

#include "core/result.h"
#include "plugin-host/component/abi.h"
#include "plugin-host/sandbox/host.h"

namespace sandbox::v0_1 {

// Runs the host function `index` of host_functions() for the guest `g`.
// Fails only for an invalid value across the boundary (or a trap of the
// guest's allocator); every refusal of the host is an answer.
Result<std::vector<Value>> call_host(State& state, component::Guest& g, std::size_t index,
                                     const std::vector<Value>& flat);

// The host-side forms of the records the host functions pass.
component::Val agent_val(const plugin::Agent& agent);
HttpRequest request_of(const component::Val& v);
component::Val response_val(const HttpResponse& response);

}  // namespace sandbox::v0_1
