#include "cli/daemon/pipelines/store.h"

#include <algorithm>
#include <mutex>

#include "core/proto/pipeline.h"

namespace pipelines {
namespace {

struct RunStore {
  std::mutex mu;
  std::vector<pipeline::Run> runs;  // guarded by mu; oldest first
};

RunStore& store() {
  static RunStore* s = new RunStore();  // read by detached threads until exit
  return *s;
}

}  // namespace

bool run_open(const std::string& id) {
  RunStore& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  return std::any_of(s.runs.begin(), s.runs.end(), [&](const pipeline::Run& run) {
    return run.id == id && run.state == pipeline::RunState::Running;
  });
}

void restore_runs(std::vector<pipeline::Run> runs) {
  RunStore& s = store();
  std::lock_guard<std::mutex> lock(s.mu);
  s.runs = std::move(runs);
}

}  // namespace pipelines
