// The user's pointing requests: each runs on its own "point" thread, since
// the page may take a while, and is answered on the asking connection.
#include "cli/daemon/browser/point/dispatch.h"

#include <utility>

#include "cli/daemon/browser/point/point.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace point {

std::optional<Status> dispatch(const vorod::RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::PointAt>()) {
    vorod::StateHandle state = r.state;
    vorod::FrameSender to = r.reply;
    const std::uint64_t req = m->request;
    const proto::SessionId id = m->id;
    Area area = m->area;
    // A thread that cannot start drops its job.
    (void)vorod::start_detached("point", [state, to, req, id, area = std::move(area)] {
      Result<std::vector<Chip>> chips = point_at(*state, id, area);
      using Chips = proto::Outcome<std::vector<Chip>>;
      vorod::reply(to, proto::ServerMsg::Pointed{req, chips ? Chips::success(std::move(*chips))
                                                            : Chips::failure(chips.error().text())});
    });
    return Status{};
  }
  if (auto* m = msg.get_if<proto::ClientMsg::SendPoint>()) {
    vorod::StateHandle state = r.state;
    vorod::FrameSender to = r.reply;
    (void)vorod::start_detached("point", [state, to, m = *m] {
      Result<Route> route = send_point(*state, m.id, m.chips, m.text, m.to);
      using Routed = proto::Outcome<Route>;
      vorod::reply(to, proto::ServerMsg::PointSent{m.request, route ? Routed::success(std::move(*route))
                                                                    : Routed::failure(route.error().text())});
    });
    return Status{};
  }
  return std::nullopt;
}

}  // namespace point
