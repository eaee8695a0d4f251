// core/keyed_locks.h: one mutex per key (a project, a folder, a session) for
// as long as someone holds it. The entry of a key that nobody holds goes at
// the next look-up, so that keys named by requests never pile up: callers
// keep the pointer for as long as they lock its mutex.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

template <class Key, class Mutex = std::mutex>
class KeyedLocks {
 public:
  std::shared_ptr<Mutex> of(const Key& key) {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<Mutex>& slot = locks_[key];
    std::shared_ptr<Mutex> held = slot.lock();
    if (!held) {
      held = std::make_shared<Mutex>();
      slot = held;
    }
    return held;
  }
  // The keys held at the last look-up, and the one it gave.
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mu_);
    return locks_.size();
  }

 private:
  std::mutex mu_;
  std::map<Key, std::weak_ptr<Mutex>> locks_;  // guarded by mu_
};
