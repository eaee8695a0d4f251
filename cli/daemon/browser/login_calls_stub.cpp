// Stand-ins for the saved-login work until it is built: each says so in the
// log; giving back still gives the browser back.
#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/login_calls.h"
#include "cli/daemon/runtime/log.h"

namespace logins {

__attribute__((weak)) void save_then_give_back_task(vorod::StateHandle state, proto::SessionId agent,
                                                    std::string, std::optional<std::string> note) {
  vorod::log("logins: not available yet");
  control::give_back(state, agent, std::move(note));
}

__attribute__((weak)) void save_task(vorod::StateHandle, proto::SessionId, std::string, bool) {
  vorod::log("logins: not available yet");
}

__attribute__((weak)) void switch_task(vorod::StateHandle, proto::SessionId, std::optional<std::string>) {
  vorod::log("logins: not available yet");
}

}  // namespace logins
