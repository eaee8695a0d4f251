// The user's window requests: each runs on a thread of its own, since the
// desktop helper may take seconds, and is answered on the asking connection.
#include <utility>

#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/window/calls.h"
#include "cli/daemon/window/live.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {
namespace {

// 512 * 1024 is 524288 bytes, passed to start_detached for each window call.
constexpr std::size_t kCallStack = 512 * 1024;

// The request's fields are copied out first because the lambda runs on another thread, after r and
// m may be gone. The Status returned here says whether that thread started; the outcome of the
// action itself travels later in a WindowResult, which carries req so the asker can match it.
Status window_call(const RequestContext& r, const proto::ClientMsg::WindowCall& m) {
  StateHandle state = r.state;
  FrameSender to = r.reply;
  const std::uint64_t req = m.request;
  const proto::SessionId id = m.id;
  window::WindowAction action = m.action;
  return start_detached(
      "window-action",
      [state, to, req, id, action = std::move(action)] {
        // handle_call answers with a reply or a failure text; a string becomes Outcome::failure, a
        // reply Outcome::success.
        std::variant<window::WindowReply, std::string> answer = windows::handle_call(*state, id, action);
        proto::Outcome<window::WindowReply> result =
            std::holds_alternative<std::string>(answer)
                ? proto::Outcome<window::WindowReply>::failure(std::get<std::string>(std::move(answer)))
                : proto::Outcome<window::WindowReply>::success(std::get<window::WindowReply>(std::move(answer)));
        reply(to, proto::ServerMsg::WindowResult{req, std::move(result)});
      },
      kCallStack);
}

}  // namespace

// nullopt means the message is not a window one, which includes LiveOpen and LiveAck for another
// kind of target. An empty Status means it was handled here.
std::optional<Status> dispatch_window(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::WindowCall>()) return window_call(r, *m);
  if (auto* m = msg.get_if<proto::ClientMsg::LiveOpen>(); m && m->target.is<proto::LiveTarget::Window>()) {
    windows::watch(r.reply, r.connection, m->target.session(), m->follow, m->width, m->height);
    return Status{};
  }
  if (auto* m = msg.get_if<proto::ClientMsg::LiveAck>(); m && m->target.is<proto::LiveTarget::Window>()) {
    windows::ack(r.connection, m->target.session(), m->seq);
    return Status{};
  }
  return std::nullopt;
}

}  // namespace vorod
