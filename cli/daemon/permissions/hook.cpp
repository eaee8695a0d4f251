/*
 * Keeps a session's shown permission request in step with the agent's hook events. A
 * PermissionRequest event is described, shown and remembered as the pending hook; another event
 * for the same tool and input means the call went ahead, so the request is withdrawn and counted
 * as allowed. Descriptions and input texts are built outside the session's lock, so each path
 * checks the session again once it holds it.
 */
#include "cli/daemon/permissions/hook.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "cli/daemon/hooks/events.h"
#include "cli/daemon/permissions/describe.h"
#include "cli/daemon/permissions/permissions.h"
#include "cli/daemon/session.h"
#include "core/json.h"
#include "core/permission/tool.h"
#include "core/times.h"

namespace vorod::permissions {
namespace {

using Json = nlohmann::ordered_json;
using SessionStatus = proto::Status;

// The text of member `key` of the event, or none.
const std::string* text_member(const Json& body, const char* key) {
  // The pointer refers into `body` and is valid only as long as the event is.
  auto at = body.find(key);
  if (at == body.end() || !at->is_string()) return nullptr;
  return &at->get_ref<const std::string&>();
}

std::string input_text(const Json& body) {
  auto at = body.find("tool_input");
  // A missing input becomes the text "null". Both events go through here, so equal inputs with the
  // same member order compare equal.
  return json::dump(at == body.end() ? Json(nullptr) : *at, json::Layout::Compact);
}

bool has_ended(SessionStatus s) { return s == SessionStatus::Exited || s == SessionStatus::Lost; }

void show_hook_request(const hooks::Event& event) {
  const std::string* name = text_member(event.body, "tool_name");
  const std::string tool = name ? *name : "tool";
  auto input = event.body.find("tool_input");
  const proto::SessionInfo info = event.session->info();
  permission::Request request =
      permission::describe_tool(tool, input == event.body.end() ? Json(nullptr) : *input, workspace_of(info));
  counts(info, request);
  // Copied now, because the request is moved into the session below while the activity still needs
  // its sentence.
  const std::string sentence = request.sentence;
  DaemonState& state = *event.request.state;
  {
    Session::Guard core = event.session->lock();
    // The session may have ended while the request was described without the lock.
    if (has_ended(core->info.status)) return;
    core->set_permission(std::move(request));
    // Must follow set_permission(), since it reads the request back from the session.
    core->pending_hook = PendingHookRequest{tool, input_text(event.body), *core->info.permission};
    // A request is shown only while the session waits for the user.
    core->set_status(SessionStatus::NeedsInput, times::now_ms());
    core->info.unread = true;
    push_activity(*core, state, proto::ActivityKind::NeedsInput{sentence});
    broadcast_session(state, core->info);
  }
  save_soon(state);
}

// The pending call went ahead: the user allowed it at the agent's own prompt.
void settle_pending(const hooks::Event& event) {
  const std::string* name = text_member(event.body, "tool_name");
  if (!name) return;
  {
    Session::Guard core = event.session->lock();
    // A cheap first look by tool name spares unrelated events the dump of their input.
    if (!core->pending_hook || core->pending_hook->tool != *name) return;
  }
  const std::string input = input_text(event.body);
  std::optional<permission::Request> shown;
  proto::SessionInfo info;
  DaemonState& state = *event.request.state;
  {
    Session::Guard core = event.session->lock();
    // Checked again with the input, as another thread may have replaced or settled the pending
    // hook between the two locks.
    if (!core->pending_hook || core->pending_hook->tool != *name || core->pending_hook->input != input) return;
    shown = std::move(core->pending_hook->shown);
    core->pending_hook.reset();
    // If a different request is shown by now, it stays and the status is left alone.
    if (core->info.permission == shown) {
      core->info.permission.reset();
      core->info.attention.reset();
      if (core->info.status == SessionStatus::NeedsInput) core->set_status(SessionStatus::Working, times::now_ms());
    }
    broadcast_session(state, core->info);
    info = core->info;
  }
  save_soon(state);
  // Runs after the lock is released, on the copy of the info taken under it.
  handle_request(info, shown, true, "terminal");
}

}  // namespace

void on_hook_event(const hooks::Event& event) {
  if (event.name == "PermissionRequest") {
    show_hook_request(event);
  } else {
    settle_pending(event);
  }
}

}  // namespace vorod::permissions
