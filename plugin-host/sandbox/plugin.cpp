// plugin-host/sandbox/plugin.cpp
#include "plugin-host/sandbox/plugin.h"

#include <optional>

#include "plugin-host/sandbox/explain.h"
#include "plugin-host/sandbox/printed.h"
#include "plugin-host/sandbox/watchdog.h"

namespace sandbox {

Plugin::Plugin(Code code, std::shared_ptr<Shared> shared) : code_(std::move(code)), shared_(std::move(shared)) {
  for (auto& store : stores_) store = engine().new_store();
}

std::size_t Plugin::object_count() const {
  std::size_t n = 0;
  for (const auto& store : stores_) n += store->object_count();
  return n;
}

Plugin::Outcome Plugin::run(std::string_view name, const std::vector<Value>& args, Limit limit) {
  auto start = std::chrono::steady_clock::now();
  Bounds bounds;
  bounds.deadline = start + limit.length;
  // The wait for a slot counts against the call's own deadline.
  std::optional<Slot> slot = slots_.take(bounds.deadline);
  if (!slot) return {false, {}, shared_->name + " is busy with other calls."};

  // The call's standard output and error: what the guest prints is kept
  // here and goes to the log after the call.
  Printed out, err;
  Answer answer;
  {
    Watchdog watchdog(bounds.deadline);
    answer = stores_[slot->index()]->call(*code_.modules.back(), name, args, bounds);
  }
  {
    std::lock_guard<std::mutex> lock(shared_->kv_mu);
    if (auto failed = shared_->kv.flush()) shared_->log.write(*failed);
  }
  out.copy_to(shared_->log);
  err.copy_to(shared_->log);
  if (!answer.ok) {
    shared_->log.write("failed: " + answer.failure.message);
    return {false, {}, explain(shared_->name, limit.seconds, answer.failure, bounds.limits.hit)};
  }
  return {true, std::move(answer.results), {}};
}

}  // namespace sandbox
