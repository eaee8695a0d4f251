// plugin-host/component/link.cpp
#include "plugin-host/component/link.h"

#include "plugin-host/component/host_bindings.h"
#include "plugin-host/component/world.h"

namespace sandbox::v0_1 {

component::Bind bind(State& state) {
  // The state is captured by reference here and in the functions bound below, so it has to outlive
  // them.
  return [&state](std::string_view instance, std::string_view name,
                  component::Guest& guest) -> std::optional<HostFunction> {
    if (instance == kHostInstance) {
      const auto& functions = host_functions();
      for (std::size_t i = 0; i < functions.size(); ++i) {
        if (functions[i].name != name) continue;
        // The position is what call_host switches on, so names are compared once, at binding, and
        // not on each call.
        return [&state, &guest, i](const std::vector<Value>& flat) {
          auto answer = call_host(state, guest, i, flat);
          // An error here becomes a trap; a refusal by the host comes back as a successful answer
          // instead.
          if (!answer) return HostAnswer{false, {}, Failure{Trap::host, answer.error().text(), 0}};
          return HostAnswer{true, std::move(*answer), {}};
        };
      }
      return std::nullopt;
    }
    if (instance.rfind("wasi:", 0) == 0 && offers(instance)) {
      return bind_wasi(state, instance, name, guest);
    }
    return std::nullopt;
  };
}

}  // namespace sandbox::v0_1
