#include <nlohmann/json.hpp>

#include "cli/daemon/dispatch_arms.h"
#include "cli/daemon/hooks/events.h"
#include "cli/daemon/log.h"
#include "core/json.h"
#include "core/proto/client_msg.h"

namespace vorod {

using proto::ClientMsg;

// A hook event gets no answer: a session that is gone, or an event that is
// not a JSON object, is logged and dropped, so that a hook never holds up
// its agent.
std::optional<Status> dispatch_hooks(const RequestContext& r, const ClientMsg& msg) {
  auto* m = msg.get_if<ClientMsg::HookEvent>();
  if (!m) return std::nullopt;
  SessionHandle found = session(*r.state, m->id);
  if (!found) return Status{};
  Result<nlohmann::ordered_json> body = json::parse(m->event);
  if (!body || !body->is_object()) {
    log("hook event of " + m->id.short_id() + " is not a JSON object; dropped");
    return Status{};
  }
  std::string_view name;
  auto at = body->find("hook_event_name");
  if (at != body->end() && at->is_string()) name = at->get_ref<const std::string&>();
  hooks::handle(hooks::Event{r, std::move(found), m->agent_kind, name, *body});
  return Status{};
}

}  // namespace vorod
