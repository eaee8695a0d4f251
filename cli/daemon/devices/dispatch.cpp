// The arms of the phone bench: a Bench request is answered, or its install
// started, on a "bench" thread, since a check may take a while.
#include "cli/daemon/devices/bench.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/proto/client_msg.h"

namespace vorod {

std::optional<Status> dispatch_devices(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::Bench>()) {
    const bool refresh = m->refresh;
    const std::optional<device::BenchInstall> install = m->install;
    FrameSender reply = r.reply;
    StateHandle state = r.state;
    return start_detached("bench", [reply, state, refresh, install] {
      devices::bench_request(reply, state, refresh, install);
    });
  }
  return std::nullopt;
}

}  // namespace vorod
