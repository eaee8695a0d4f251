// cli/tests/daemon/observed_state.h: a DaemonState whose effects a test can
// count: one following client (kind 1) whose queue collects every broadcast,
// and a save channel that collects the save requests.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/proto/server_msg.h"
#include "core/wire.h"

namespace test_state {

struct ObservedState {
  vorod::StateHandle state = std::make_shared<vorod::DaemonState>();
  std::shared_ptr<vorod::FrameQueue> client = std::make_shared<vorod::FrameQueue>();
  std::shared_ptr<vorod::SaveChannel> saves = std::make_shared<vorod::SaveChannel>();

  ObservedState() {
    state->clients[0] = vorod::ClientEntry{vorod::FrameSender(client), true, 1};
    state->save = saves;
  }

  // Adds a session with `info` (a fresh id when it has none).
  vorod::SessionHandle add(proto::SessionInfo info) {
    if (info.id == proto::SessionId{}) info.id = proto::SessionId::random();
    auto s = std::make_shared<vorod::Session>(std::move(info));
    vorod::insert_session(*state, s);
    return s;
  }

  // The messages broadcast since the last call, decoded.
  std::vector<proto::ServerMsg> sent() {
    std::vector<proto::ServerMsg> out;
    while (std::optional<vorod::SharedFrame> frame = client->try_recv()) {
      auto msg = wire::decode<proto::ServerMsg>(std::span<const std::uint8_t>(**frame).subspan(4));
      if (msg) out.push_back(std::move(*msg));
    }
    return out;
  }
  // The records of the Changed messages broadcast since the last call.
  std::vector<proto::SessionInfo> changed() {
    std::vector<proto::SessionInfo> out;
    for (const proto::ServerMsg& m : sent()) {
      if (const auto* c = m.get_if<proto::ServerMsg::Changed>()) out.push_back(c->session);
    }
    return out;
  }
  // How many saves were asked for since the last call.
  std::size_t save_requests() {
    std::size_t n = 0;
    while (saves->try_recv()) ++n;
    return n;
  }
};

}  // namespace test_state
