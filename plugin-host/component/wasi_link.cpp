// plugin-host/component/wasi_link.cpp: WASI's place in the linker. Every
// function of the interfaces the host offers is bound, so that a component
// importing them instantiates; until WASI itself is wired in here, calling
// one ends the call.
//
// What a WASI function answers goes back to the guest as its core results;
// a failure ends the call with it: `Trap::exit` and the code for
// wasi:cli/exit (the exit sentences), `Trap::host` for anything else.
#include "plugin-host/component/link.h"

#include <string>

namespace sandbox::v0_1 {

std::optional<HostFunction> bind_wasi(State&, std::string_view interface_name, std::string_view function,
                                      component::Guest&) {
  std::string what = std::string(interface_name) + "#" + std::string(function);
  return [what](const std::vector<Value>&) {
    return HostAnswer{false, {}, Failure{Trap::host, what + " is not wired yet", 0}};
  };
}

}  // namespace sandbox::v0_1
