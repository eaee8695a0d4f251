#include "cli/daemon/push/queue.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace push {
namespace {

struct Queue {
  std::mutex mu;
  std::condition_variable wake;
  bool sender_running = false;  // guarded by mu
  std::vector<PhoneNote> notes;  // guarded by mu
};

Queue& queue() {
  static Queue* q = new Queue();  // used by detached threads until exit
  return *q;
}

}  // namespace

void queue_note(PhoneNote note) {
  Queue& q = queue();
  {
    std::lock_guard<std::mutex> lock(q.mu);
    if (!q.sender_running) return;
    q.notes.push_back(std::move(note));
  }
  q.wake.notify_all();
}

void set_sender_running(bool running) {
  Queue& q = queue();
  std::lock_guard<std::mutex> lock(q.mu);
  q.sender_running = running;
  if (!running) q.notes.clear();
}

std::vector<PhoneNote> take_notes(std::uint64_t wait_ms) {
  Queue& q = queue();
  std::unique_lock<std::mutex> lock(q.mu);
  q.wake.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return !q.notes.empty(); });
  std::vector<PhoneNote> taken;
  taken.swap(q.notes);
  return taken;
}

}  // namespace push
