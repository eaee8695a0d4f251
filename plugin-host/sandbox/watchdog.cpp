// plugin-host/sandbox/watchdog.cpp
#include "plugin-host/sandbox/watchdog.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "plugin-host/wasm/engine.h"

namespace sandbox {

struct Watchdog::Watch {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  std::chrono::steady_clock::time_point deadline;
};

namespace {

constexpr auto kRepeat = std::chrono::milliseconds(20);
// How long a "deadline" thread waits for the next call's watch before it
// ends: calls that follow each other reuse it instead of starting a thread
// each (starting one costs more than a small call itself).
constexpr auto kIdle = std::chrono::milliseconds(500);

void watch(Watchdog::Watch& w) {
  std::unique_lock<std::mutex> lock(w.mu);
  if (w.cv.wait_until(lock, w.deadline, [&] { return w.ended; })) return;
  // Each store compares the time with its own deadline, so advancing the
  // shared epoch for one call never ends another early.
  do {
    engine().advance_epoch();
  } while (!w.cv.wait_for(lock, kRepeat, [&] { return w.ended; }));
}

// The "deadline" threads waiting for a watch, one per call in flight at
// most: a new call hands its watch to an idle one or starts one.
class Pool {
 public:
  // False when no thread could take it.
  bool start(std::shared_ptr<Watchdog::Watch> w) {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_ > 0) {
      --idle_;
      queue_.push_back(std::move(w));
      ready_.notify_one();
      return true;
    }
    try {
      std::thread([this, w = std::move(w)]() mutable { run(std::move(w)); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

 private:
  void run(std::shared_ptr<Watchdog::Watch> w) {
    pthread_setname_np(pthread_self(), "deadline");
    for (;;) {
      watch(*w);
      w.reset();
      std::unique_lock<std::mutex> lock(mu_);
      ++idle_;
      if (!ready_.wait_for(lock, kIdle, [&] { return !queue_.empty(); })) {
        --idle_;
        return;
      }
      w = std::move(queue_.front());
      queue_.erase(queue_.begin());
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::vector<std::shared_ptr<Watchdog::Watch>> queue_;
  int idle_ = 0;  // threads waiting for a watch, less the watches queued for them
};

Pool& pool() {
  static Pool* shared = new Pool;  // outlives every detached thread
  return *shared;
}

}  // namespace

Watchdog::Watchdog(std::chrono::steady_clock::time_point deadline) : watch_(std::make_shared<Watch>()) {
  watch_->deadline = deadline;
  if (!pool().start(watch_)) engine().advance_epoch();
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(watch_->mu);
    watch_->ended = true;
  }
  watch_->cv.notify_all();
}

}  // namespace sandbox
