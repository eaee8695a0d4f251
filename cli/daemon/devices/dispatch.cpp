// The arms of the phone bench. A Bench request that the cache answers is
// answered at once; one that needs a check is answered by a "bench" thread,
// since a check may take a while; an install runs on a thread of its own.
#include "cli/daemon/devices/bench.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/proto/client_msg.h"

namespace vorod {

std::optional<Status> dispatch_devices(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::Bench>()) {
    const std::optional<device::BenchInstall> install = m->install;
    if (!install) {
      if (devices::ToolchainHandle cached = devices::cache_for(m->refresh)) {
        devices::answer(r.reply, *cached);
        return Status();
      }
    }
    FrameSender reply = r.reply;
    StateHandle state = r.state;
    return start_detached("bench", [reply, state, install] {
      if (install) {
        devices::bench_request(reply, state, false, install);
      } else {
        devices::answer(reply, *devices::bench_info(*state));
      }
    });
  }
  return std::nullopt;
}

}  // namespace vorod
