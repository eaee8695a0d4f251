// plugin-host/component/world.h: the world `plugin` of voro:plugin@0.1.0 as
// the component layer sees it: the value types of the interface `types` in
// their declared order (field and case order is memory layout), the host
// functions of `host` and the four exports, each as a function type.
#pragma once

#include <array>
#include <string_view>

#include "plugin-host/component/abi.h"

namespace sandbox::v0_1 {

struct WitTypes {
  component::TypeRef agent, context, event, tone, item, card, table, chart_kind, series, chart, view, outcome, request,
      response;
};

// Built once; shared by every caller.
const WitTypes& wit();

inline constexpr std::string_view kTypesInstance = "voro:plugin/types@0.1.0";
inline constexpr std::string_view kHostInstance = "voro:plugin/host@0.1.0";

// The WASI 0.2 interfaces the host links, in the order it links them.
inline constexpr std::string_view kWasiInterfaces[] = {
    "wasi:clocks/wall-clock",       "wasi:clocks/monotonic-clock",   "wasi:filesystem/preopens",
    "wasi:random/random",           "wasi:random/insecure",          "wasi:random/insecure-seed",
    "wasi:cli/exit",                "wasi:cli/environment",          "wasi:cli/stdin",
    "wasi:cli/stdout",              "wasi:cli/stderr",               "wasi:cli/terminal-input",
    "wasi:cli/terminal-output",     "wasi:cli/terminal-stdin",       "wasi:cli/terminal-stdout",
    "wasi:cli/terminal-stderr",     "wasi:sockets/tcp-create-socket", "wasi:sockets/instance-network",
    "wasi:sockets/network",         "wasi:io/error",                 "wasi:io/poll",
    "wasi:io/streams",              "wasi:filesystem/types",         "wasi:sockets/tcp",
    "wasi:sockets/udp",             "wasi:sockets/udp-create-socket", "wasi:sockets/ip-name-lookup",
};

// True when the host links the instance a component imports as `name`: one
// of the WASI interfaces at any 0.2.x version, or one of the world's two
// interfaces at 0.1.0.
bool offers(std::string_view name);

// The host functions, in declaration order: http, fleet, kv-get, kv-set,
// notify, log.
const std::array<component::FuncType, 6>& host_functions();
// The exports, in the order they are looked up: call-tool, on-event,
// render-panel, run-command.
const std::array<component::FuncType, 4>& exports();

}  // namespace sandbox::v0_1
