// plugin-host/sandbox/slots.cpp
#include "plugin-host/sandbox/slots.h"

#include <bit>

namespace sandbox {

namespace {
// A bitmask under one mutex tracks the slots: take sets the lowest clear bit, and dropping the
// Slot clears it and wakes one waiter.
constexpr std::uint32_t kAll = (1u << kSlots) - 1;
}

Slot::~Slot() {
  if (slots_) slots_->release(index_);
}

std::optional<Slot> Slots::take(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!freed_.wait_until(lock, deadline, [&] { return used_ != kAll; })) return std::nullopt;
  // With used_ at 0b0101 this gives 1. The wait ruled out a full mask, so the index stays below
  // kSlots.
  int index = std::countr_one(used_);
  used_ |= 1u << index;
  return Slot(this, index);
}

int Slots::in_flight() const {
  std::lock_guard<std::mutex> lock(mu_);
  return std::popcount(used_);
}

void Slots::release(int index) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    used_ &= ~(1u << index);
  }
  freed_.notify_one();
}

}  // namespace sandbox
