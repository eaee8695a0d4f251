/*
 * Answers three browser tool calls with an error that names the tool, leaving the arguments
 * unused, so a caller handles them like a call that failed.
 */
#include "cli/daemon/browser/flows/pending.h"

#include "core/i18n.h"

namespace flows::pending {
namespace {

// The tool's name is filled into the translated sentence and stays untranslated itself.
Error not_yet(const char* tool) { return Error(i18n::tr("%{tool} is not available yet", {{"tool", tool}})); }

}  // namespace

Result<std::string> press_action(vorod::DaemonState&, const proto::SessionId&, const std::string&) {
  return not_yet("voro_browser_press");
}

Result<std::string> use_login(vorod::DaemonState&, const proto::SessionId&, const std::optional<std::string>&) {
  return not_yet("voro_browser_open login");
}

Result<std::string> handoff(const vorod::StateHandle&, std::optional<vorod::ConnectionId>, const proto::SessionId&,
                            const std::string&, const std::optional<std::string>&, const std::optional<std::string>&) {
  return not_yet("voro_browser_handoff");
}

}  // namespace flows::pending
