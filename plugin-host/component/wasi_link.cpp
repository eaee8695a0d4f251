// plugin-host/component/wasi_link.cpp: WASI's place in the linker. Each WASI
// function a component imports runs on the call's WASI resources; an exit
// becomes the exit trap, so the runner can tell "exited" from a failure.
#include <chrono>
#include <string>

#include "plugin-host/component/link.h"
#include "plugin-host/component/wasi.h"

namespace sandbox::v0_1 {

std::optional<HostFunction> bind_wasi(State& state, std::string_view interface_name, std::string_view function,
                                      component::Guest& guest) {
  if (!wasi::find(interface_name, function)) return std::nullopt;
  return [&state, &guest, interface = std::string(interface_name),
          name = std::string(function)](const std::vector<Value>& args) -> HostAnswer {
    auto answer = wasi::call(state, guest, interface, name, args);
    // A wait on a timer returns once the deadline has passed; the guest may
    // then return without another check, so the call ends here instead of
    // answering after its time.
    if (std::chrono::steady_clock::now() >= state.deadline) {
      return HostAnswer{false, {}, Failure{Trap::interrupt, "interrupt", 0}};
    }
    if (answer) return HostAnswer{true, std::move(*answer), {}};
    const Error& e = answer.error();
    if (auto status = wasi::exited(e)) return HostAnswer{false, {}, Failure{Trap::exit, e.message(), *status}};
    return HostAnswer{false, {}, Failure{Trap::host, interface + "#" + name + ": " + e.message(), 0}};
  };
}

}  // namespace sandbox::v0_1
