/*
 * Writes the audit records for flows that ran, were saved or began recording. The public functions
 * pack their values into a text callback and hand it to start_for(), which runs write_for() on a
 * detached thread. The daemon's state and the session are looked up there, so the wording uses the
 * session's info as it is at the time of writing.
 */
#include "cli/daemon/browser/flows/audit.h"

#include <functional>
#include <utility>

#include "cli/daemon/browser/audit.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/session/session.h"
#include "core/audit/record.h"
#include "core/i18n.h"
#include "core/proto/session.h"

namespace flows {
namespace {

constexpr std::size_t kFlowAuditStack = 256 * 1024;

// The record of the agent's session: `text` of its display name.
void write_for(const proto::SessionId& agent, bool by_user, const std::function<std::string(const proto::SessionInfo&)>& text) {
  vorod::StateHandle state = browser_audit::current();
  if (!state) return;
  vorod::SessionHandle found = vorod::session(*state, agent);
  if (!found) return;
  const proto::SessionInfo info = found->info();
  audit::Event event = audit::event_for_session(info, audit::Kind::Browser, text(info));
  // A flow run passes false and keeps the author event_for_session() set.
  if (by_user) event.by = audit::local_user();
  audit::record(std::move(event));
}

// The agent id and callback are taken by value because the thread may outlive the caller's
// references.
void start_for(proto::SessionId agent, bool by_user, std::function<std::string(const proto::SessionInfo&)> text) {
  // A record that cannot be started is lost: the browser goes on.
  (void)vorod::start_detached(
      "browser-audit", [agent, by_user, text = std::move(text)] { write_for(agent, by_user, text); }, kFlowAuditStack);
}

}  // namespace

void audit_flow_ran(const proto::SessionId& agent, const std::string& flow) {
  start_for(agent, false, [flow](const proto::SessionInfo&) { return i18n::tr("ran the flow %{name}", {{"name", flow}}); });
}

void audit_flow_saved(const proto::SessionId& agent, const std::string& flow, std::size_t steps) {
  start_for(agent, true, [flow, steps](const proto::SessionInfo&) {
    return i18n::tr("recorded the flow %{name} (%{steps} steps)", {{"name", flow}, {"steps", std::to_string(steps)}});
  });
}

void audit_recording_started(const proto::SessionId& agent) {
  start_for(agent, true, [](const proto::SessionInfo& info) {
    return i18n::tr("started recording a flow in the browser of %{name}", {{"name", info.display_name()}});
  });
}

}  // namespace flows
