/*
 * Leaves a trace on the sessions that rules touch. Both functions look the session up by id,
 * return quietly when it is gone, and add a translated note while holding the session's lock.
 */
#include "cli/daemon/automations/started.h"

#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/i18n.h"
#include "core/proto/automation.h"

namespace automations {

void mark_started(vorod::DaemonState& daemon, const proto::SessionId& id, const proto::Provenance& origin,
                  const automation::Rule& rule) {
  vorod::SessionHandle session = vorod::session(daemon, id);
  if (!session) return;
  {
    vorod::Session::Guard core = session->lock();
    // The origin is set before the broadcast and under the same lock, so clients receive session
    // info that already carries it.
    core->info.origin = origin;
    vorod::push_activity(*core, daemon,
                         proto::ActivityKind::Note{i18n::translate("Started by the automation “%{name}”",
                                                                   {{"name", rule.name}})});
    vorod::broadcast_session(daemon, core->info);
  }
  vorod::save_soon(daemon);
}

void note_on_session(vorod::DaemonState& daemon, const automation::Rule& rule, const proto::SessionId& id,
                     std::string_view text) {
  vorod::SessionHandle session = vorod::session(daemon, id);
  if (!session) return;
  vorod::Session::Guard core = session->lock();
  // The rule's name and the text go in as named values, so a translation may place them in its own
  // order.
  vorod::push_activity(*core, daemon,
                       proto::ActivityKind::Note{i18n::translate("Automation “%{name}”: %{text}",
                                                                 {{"name", rule.name}, {"text", text}})});
}

}  // namespace automations
