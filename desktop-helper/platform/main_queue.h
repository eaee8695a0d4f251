// desktop-helper/platform/main_queue.h: the main dispatch queue. The main
// thread hands itself to it once a command has set up its work; standard
// input commands, timers and the ends of model calls run there, one at a
// time, in the order they were posted.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace main_queue {

// Runs `work` on the main thread after what is already queued; any thread.
void post(std::function<void()> work);

// Serves the queue on the calling (main) thread for good; the process ends
// from a callback.
[[noreturn]] void park();

// A repeating timer; cancel() stops it (from the main queue).
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void cancel() = 0;
};

// Fires `handler` on the main queue one interval from now, then every
// interval, without leeway.
std::shared_ptr<Timer> every(std::chrono::nanoseconds interval, std::function<void()> handler);

}  // namespace main_queue
