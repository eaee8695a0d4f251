// The arms of the phone bench and the device buttons. A Bench request that
// the cache answers is answered at once; one that needs a check is answered
// by a "bench" thread, since a check may take a while; an install runs on a
// thread of its own. Each device button press runs on a "device-action"
// thread, which answers it.
#include "cli/daemon/devices/bench.h"
#include "cli/daemon/devices/manager.h"
#include "cli/daemon/devices/workers.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {

std::optional<Status> dispatch_devices(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::Bench>()) {
    const std::optional<device::BenchInstall> install = m->install;
    FrameSender reply = r.reply;
    StateHandle state = r.state;
    if (!install) {
      if (devices::ToolchainHandle cached = devices::cache_for(m->refresh)) {
        devices::answer(r.reply, *cached);
        if (devices::bench_tidy_due()) (void)start_detached("bench", [state] { devices::bench_tidy(state); });
        return Status();
      }
    }
    return start_detached("bench", [reply, state, install] {
      if (install) {
        devices::bench_request(reply, state, false, install);
        return;
      }
      devices::answer(reply, *devices::bench_info(*state));
      devices::bench_tidy(state);
    });
  }
  if (auto* m = msg.get_if<proto::ClientMsg::DeviceCall>()) {
    devices::DeviceRequest request{r.reply, m->request, m->id, m->action, r.state};
    Status started = start_detached("device-action", [request] { devices::device_manager_task(request); });
    if (!started) reply(r.reply, proto::ServerMsg::DeviceResult{m->request, proto::Outcome<proto::BrowserOutput>::failure(
                                                                           started.error().text())});
    return Status();
  }
  return std::nullopt;
}

}  // namespace vorod
