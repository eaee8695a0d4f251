// The main queue on Linux: an Asio io_context served by the main thread.
#include "desktop-helper/platform/main_queue.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "desktop-helper/out.h"

namespace main_queue {
namespace {

namespace asio = boost::asio;

// Runs posted work and repeating timers on whichever thread calls park(), through one shared
// io_context. post() queues work from other threads, and every() builds a timer whose first arming
// is posted too, so its waits and handlers run on that thread.
asio::io_context& context() {
  // Never destroyed: callbacks may still be queued when the process ends.
  static asio::io_context* io = new asio::io_context(1);
  return *io;
}

class AsioTimer : public Timer, public std::enable_shared_from_this<AsioTimer> {
 public:
  AsioTimer(std::chrono::nanoseconds interval, std::function<void()> handler)
      : timer_(context()),
        interval_(interval),
        handler_(std::move(handler)),
        next_(std::chrono::steady_clock::now() + interval) {}

  void start() { arm(); }
  void cancel() override {
    cancelled_ = true;
    timer_.cancel();
  }

 private:
  void arm() {
    timer_.expires_at(next_);
    // The timer keeps itself alive while armed.
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      // A wait that had already completed when cancel() came carries no error, so the flag is
      // checked as well.
      if (ec || self->cancelled_) return;
      // Counts from the due time, not from now: with 100 ms, a tick due at 100 but run at 130 is
      // followed by 200.
      self->next_ += self->interval_;
      self->arm();
      self->handler_();
    });
  }

  asio::steady_timer timer_;
  std::chrono::nanoseconds interval_;
  std::function<void()> handler_;
  std::chrono::steady_clock::time_point next_;
  bool cancelled_ = false;
};

}  // namespace

void post(std::function<void()> work) { asio::post(context(), std::move(work)); }

void park() {
  // The guard keeps run() waiting while the queue is empty.
  auto guard = asio::make_work_guard(context());
  for (;;) {
    context().run();
    context().restart();
  }
}

std::shared_ptr<Timer> every(std::chrono::nanoseconds interval, std::function<void()> handler) {
  auto timer = std::make_shared<AsioTimer>(interval, std::move(handler));
  post([timer] { timer->start(); });
  return timer;
}

}  // namespace main_queue
