// plugin-host/sandbox/watchdog.cpp
#include "plugin-host/sandbox/watchdog.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "plugin-host/wasm/engine.h"

namespace sandbox {

struct Watchdog::Watch {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
};

namespace {

constexpr auto kRepeat = std::chrono::milliseconds(20);

void watch(const std::shared_ptr<Watchdog::Watch>& w, std::chrono::steady_clock::time_point deadline) {
  pthread_setname_np(pthread_self(), "deadline");
  std::unique_lock<std::mutex> lock(w->mu);
  if (w->cv.wait_until(lock, deadline, [&] { return w->ended; })) return;
  // Each store compares the time with its own deadline, so advancing the
  // shared epoch for one call never ends another early.
  do {
    engine().advance_epoch();
  } while (!w->cv.wait_for(lock, kRepeat, [&] { return w->ended; }));
}

}  // namespace

Watchdog::Watchdog(std::chrono::steady_clock::time_point deadline) : watch_(std::make_shared<Watch>()) {
  try {
    std::thread(watch, watch_, deadline).detach();
  } catch (const std::system_error&) {
    engine().advance_epoch();
  }
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(watch_->mu);
    watch_->ended = true;
  }
  watch_->cv.notify_all();
}

}  // namespace sandbox
