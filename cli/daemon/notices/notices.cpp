#include "cli/daemon/notices/notices.h"

#include <cstdlib>

#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/settings.h"
#include "core/proto/server_msg.h"

namespace vorod {
namespace {

// The menu-bar app's event connection: only its reception counts as the
// user having been told.
constexpr std::uint8_t kMenuBarEvents = 5;

}  // namespace

void notify_user(DaemonState& state, std::string id, const std::string& title, const std::string& body, bool asks) {
  const proto::ServerMsg msg = proto::ServerMsg::Firing{std::move(id), title, body, asks};
  // The menu-bar app posts what it is sent: with notifications turned off
  // it is sent nothing, as for questions and keep-awake notices.
  const bool taken = settings::flag("notifications", true) && broadcast_to_kinds(state, {kMenuBarEvents}, msg);
  (void)broadcast_to_kinds(state, {0, 4}, msg);
  if (taken) return;
  // No desktop notification is shown on this platform; the conditions are
  // still read here so that one can be added without changing the callers.
  (void)local_notice_wanted();
}

bool local_notice_wanted() {
  if (std::getenv("VORO_NO_NOTIFY") != nullptr) return false;
  return settings::flag("notifications", true);
}

}  // namespace vorod
