// core/gathering_queue.h: a queue for one receiver that takes values in
// batches, for senders that must not pay a wake each. The receiver sleeps
// only when it found nothing; the first value after that wakes it. Once it
// has taken a batch, the next take first lets `gather` pass, unwoken, so the
// rest of a burst comes in meanwhile: a burst costs a wake per `gather`, not
// one per value. At most `room` values wait; more are refused, never waited
// for, so a sender holding a lock of its own is never held up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

template <class T>
class GatheringQueue {
 public:
  GatheringQueue(std::size_t room, std::chrono::milliseconds gather) : room_(room), gather_(gather) {}
  GatheringQueue(const GatheringQueue&) = delete;
  GatheringQueue& operator=(const GatheringQueue&) = delete;

  // Queues a value; false (and the value dropped) when `room` wait or the
  // queue is closed.
  bool push(T value) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_ || items_.size() >= room_) return false;
      items_.push_back(std::move(value));
      wake = asleep_;
    }
    if (wake) ready_.notify_one();
    return true;
  }

  // Every waiting value, oldest first, after the gathering pause that
  // follows an earlier batch and a wait for the first value; nothing once
  // the queue is closed.
  std::deque<T> take() {
    std::unique_lock<std::mutex> lock(mu_);
    if (took_) ready_.wait_for(lock, gather_, [&] { return closed_; });
    asleep_ = true;
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    asleep_ = false;
    std::deque<T> out;
    if (closed_) return out;
    out.swap(items_);
    took_ = true;
    return out;
  }

  // Ends the receiver's waits; later values are refused.
  void close() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  const std::size_t room_;
  const std::chrono::milliseconds gather_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<T> items_;  // guarded by mu_
  bool asleep_ = false;  // guarded by mu_: the receiver waits for a sender's wake
  bool took_ = false;    // guarded by mu_
  bool closed_ = false;  // guarded by mu_
};
