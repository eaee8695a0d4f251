#include "cli/daemon/pipelines/thread.h"

#include "cli/daemon/runtime/detached.h"

namespace pipelines {

WakeChannel& wake_channel() {
  static WakeChannel* channel = new WakeChannel();  // never destroyed: the thread outlives main
  return *channel;
}

void wake() { wake_channel().send(Wake{}); }

void turn(WakeChannel& wakes, const DriverOps& ops, std::chrono::milliseconds wait) {
  if (wakes.recv_for(wait)) {
    while (wakes.try_recv()) {
    }
  }
  bool queue = false;
  for (const std::string& run : ops.take_pending()) {
    ops.advance(run);
    if (ops.wants_queue(run)) queue = true;
  }
  // A queue step that cannot start now is asked again by the next run that
  // wants it; the pipelines go on either way.
  if (queue) (void)vorod::start_detached("queue-step", ops.start_queue);
  ops.save_if_changed();
}

void thread_loop(WakeChannel& wakes, DriverOps ops) {
  for (;;) turn(wakes, ops);
}

}  // namespace pipelines
