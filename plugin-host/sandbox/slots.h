// plugin-host/sandbox/slots.h: admission of one extension's calls. At most
// four run at once, each in a slot of its own (the slot's number picks the
// runtime store the call runs in); a fifth waits, against its own deadline,
// for one to be released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace sandbox {

inline constexpr int kSlots = 4;

class Slots;

// One admitted call; releases its slot when dropped.
class Slot {
 public:
  Slot(Slot&& other) noexcept : slots_(other.slots_), index_(other.index_) { other.slots_ = nullptr; }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  Slot& operator=(Slot&&) = delete;
  ~Slot();

  int index() const { return index_; }  // 0 to kSlots - 1

 private:
  friend class Slots;
  Slot(Slots* slots, int index) : slots_(slots), index_(index) {}

  Slots* slots_;
  int index_;
};

class Slots {
 public:
  // A free slot, waiting for one until `deadline`; none once it passed.
  std::optional<Slot> take(std::chrono::steady_clock::time_point deadline);
  // Calls in flight.
  int in_flight() const;

 private:
  friend class Slot;
  void release(int index);

  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::uint32_t used_ = 0;  // one bit per slot
};

}  // namespace sandbox
