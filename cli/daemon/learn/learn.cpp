#include "cli/daemon/learn/learn.h"

#include <mutex>

namespace vorod::learn {
namespace {

struct Learner {
  std::mutex mu;
  std::function<void(Job)> take;    // guarded by mu; empty while none runs
  std::optional<std::uint64_t> at;  // guarded by mu
};

Learner& learner() {
  static Learner one;
  return one;
}

}  // namespace

void send_job(Job job) {
  std::function<void(Job)> take;
  {
    std::lock_guard<std::mutex> lock(learner().mu);
    take = learner().take;
  }
  if (take) take(std::move(job));
}

std::optional<std::uint64_t> started_at() {
  std::lock_guard<std::mutex> lock(learner().mu);
  return learner().at;
}

void set_learner(std::function<void(Job)> take, std::uint64_t at) {
  std::lock_guard<std::mutex> lock(learner().mu);
  learner().at = take ? std::optional(at) : std::nullopt;
  learner().take = std::move(take);
}

}  // namespace vorod::learn
