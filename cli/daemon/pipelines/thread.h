// cli/daemon/pipelines/thread.h: the body of the `pipeline` thread, which
// drives the pipeline runs. A wake-up (an event, a stage that finished) makes
// the pending runs advance at once; without one the thread still saves the
// runs about once a second when they changed. The driver's own work
// (advancing a run, reading it back, saving) is given as operations, so the
// loop holds no lock of the runs while it works.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/channel.h"

namespace pipelines {

// A wake-up carries nothing; only its arrival counts.
struct Wake {};
using WakeChannel = Channel<Wake>;

struct DriverOps {
  // Takes the ids of the pending runs out of their list, under its lock.
  std::function<std::vector<std::string>()> take_pending;
  std::function<void(const std::string& run)> advance;
  // Whether the run, read back after advancing, asks the task queue to start
  // what it can; false for a run that is gone.
  std::function<bool(const std::string& run)> wants_queue;
  // The task queue's start step; run on a detached thread of its own.
  std::function<void()> start_queue;
  std::function<void()> save_if_changed;
};

// The process's wake-up channel, made on first use.
WakeChannel& wake_channel();
// Makes the pipeline thread advance the pending runs now.
void wake();

// One turn: waits up to `wait` for a wake-up (taking any others already
// queued), advances the pending runs in order, starts the task queue's step
// when one of them asks for it, then saves the runs if they changed.
void turn(WakeChannel& wakes, const DriverOps& ops, std::chrono::milliseconds wait = std::chrono::seconds(1));

// The thread body: turns for ever.
[[noreturn]] void thread_loop(WakeChannel& wakes, DriverOps ops);

}  // namespace pipelines
