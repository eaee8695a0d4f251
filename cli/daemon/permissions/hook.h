// cli/daemon/permissions/hook.h: the permission side of the agent CLIs' hook
// events. A "PermissionRequest" is described and shown on the session while
// the agent's own prompt waits; a later event of the same tool call means
// the user allowed it at the agent's prompt, and is recorded so.
#pragma once

namespace vorod::hooks {
struct Event;
}

namespace vorod::permissions {

void on_hook_event(const hooks::Event& event);

}  // namespace vorod::permissions
