// The task queue's arms and the pilot's: its switches and its state.
#include "cli/daemon/pilot/pilot.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/tasks/queue.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {

// An empty optional means the message is none of these, which differs from a Status carrying an
// error: that one was handled and failed. Requests that change the queue need no kick here, since
// the queue's own functions do it where a task is added.
std::optional<Status> dispatch_tasks(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::TogglePickCli>()) {
    pilot::set_pick_cli(*r.state, m->on);
    return Status{};
  }
  if (auto* m = msg.get_if<proto::ClientMsg::ToggleAutopilot>()) {
    Status done = pilot::set_autopilot(*r.state, m->project, m->on);
    // Only after a successful switch: waiting tasks held back by a paused entry may start now that
    // the entry is replaced or gone.
    if (done) tasks::kick(r.state);
    return done;
  }
  if (auto* m = msg.get_if<proto::ClientMsg::QueueTask>()) {
    tasks::enqueue(r.state, m->request);
    return Status{};
  }
  if (auto* m = msg.get_if<proto::ClientMsg::RemoveTask>()) {
    tasks::remove(r.state, m->id);
    return Status{};
  }
  if (msg.is<proto::ClientMsg::ListTasks>()) {
    reply(r.reply, proto::ServerMsg::Tasks{tasks::queue_snapshot()});
    return Status{};
  }
  if (auto* m = msg.get_if<proto::ClientMsg::AddPilotTask>()) {
    tasks::queue_routed(r.state, m->request);
    return Status{};
  }
  if (msg.is<proto::ClientMsg::GetPilot>()) {
    reply(r.reply, proto::ServerMsg::Pilot{pilot::state()});
    return Status{};
  }
  return std::nullopt;
}

}  // namespace vorod
